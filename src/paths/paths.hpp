#pragma once
// Where Quibbet keeps its files on Linux (XDG base directories).

#include <filesystem>
#include <string_view>

namespace qb::paths {

// The application identifier: folder and file names derive from it.
inline constexpr std::string_view kAppId = "app.quibbet.desktop";
inline constexpr std::string_view kAppName = "Quibbet";

// $HOME, else the password database's home folder.
std::filesystem::path home_dir();
// $XDG_DATA_HOME/<id>, default ~/.local/share/<id>.
std::filesystem::path data_dir();
// $XDG_STATE_HOME/<id>/logs, default ~/.local/state/<id>/logs.
std::filesystem::path log_dir();
// $XDG_CONFIG_HOME, default ~/.config (the user's config root, not ours).
std::filesystem::path config_home();
// $XDG_RUNTIME_DIR, else the temporary folder.
std::filesystem::path runtime_dir();
// The running executable, and the folder holding it.
std::filesystem::path exe_path();
std::filesystem::path exe_dir();

}  // namespace qb::paths
