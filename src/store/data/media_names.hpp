#pragma once
// Media files are named by bare file names inside the media folder. Every join of the media
// folder with a name taken from a card or a setting goes through this guard, so a name such as
// "../settings.json" or "/etc/passwd" can neither be read nor deleted outside the folder.

#include <filesystem>
#include <optional>
#include <string_view>

namespace qb::store {

// True for a plain file name: not empty, not starting with ".", without "/", "\" or NUL, and
// without a drive prefix such as "C:".
bool is_bare_media_name(std::string_view name);

// The media folder joined with `name`, or nullopt when the guard refuses the name.
std::optional<std::filesystem::path> media_file_path(const std::filesystem::path& media_dir, std::string_view name);

}  // namespace qb::store
