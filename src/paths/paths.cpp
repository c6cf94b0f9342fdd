/*
 * Works out the application's folders from the environment, with the home or temporary folder as
 * fallback. Nothing is cached or created: each call reads the environment afresh and returns only
 * a path.
 */
#include "paths/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace qb::paths {
namespace fs = std::filesystem;

fs::path home_dir() {
  // An empty HOME counts as unset; otherwise the default folders would become relative paths.
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (auto* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return fs::temp_directory_path();
}

namespace {
// An XDG variable counts only when it holds an absolute path.
fs::path xdg(const char* var, const fs::path& fallback) {
  if (const char* v = std::getenv(var); v && *v == '/') return v;
  return fallback;
}
}  // namespace

fs::path data_dir() { return xdg("XDG_DATA_HOME", home_dir() / ".local/share") / kAppId; }
fs::path log_dir() { return xdg("XDG_STATE_HOME", home_dir() / ".local/state") / kAppId / "logs"; }
fs::path config_home() { return xdg("XDG_CONFIG_HOME", home_dir() / ".config"); }
fs::path runtime_dir() { return xdg("XDG_RUNTIME_DIR", fs::temp_directory_path()); }

fs::path exe_path() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path("quibbet") : p;
}

// Empty when the link could not be read, since the bare fallback name has no parent.
fs::path exe_dir() { return exe_path().parent_path(); }

}  // namespace qb::paths
