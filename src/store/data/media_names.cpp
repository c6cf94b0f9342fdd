#include "store/data/media_names.hpp"

namespace qb::store {

namespace {
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
}  // namespace

bool is_bare_media_name(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return false;
  // A drive-relative name ("C:x") is not its own final component on the platform the files
  // were first written on.
  if (name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':') return false;
  return true;
}

std::optional<std::filesystem::path> media_file_path(const std::filesystem::path& media_dir, std::string_view name) {
  if (!is_bare_media_name(name)) return std::nullopt;
  return media_dir / std::filesystem::path(std::string(name));
}

}  // namespace qb::store
