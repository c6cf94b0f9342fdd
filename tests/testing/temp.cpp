/*
 * Gives tests temporary folders and environment variables that are undone when their objects go
 * out of scope. Each folder is registered with the watchdog while it lives, so its contents can
 * still be copied if time runs out. A folder destroyed during a failed case is copied first, then
 * removed. XdgSandbox combines both kinds of object, and two helpers read and write whole files.
 */
#include "testing/temp.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "testing/watchdog.hpp"

namespace qb::testing {
namespace fs = std::filesystem;

TempDir::TempDir(const std::string& prefix) {
  std::string tmpl = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp replaces the X's inside tmpl itself, so tmpl holds the real path only after this call.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
  watch_folder(path_);
}

TempDir::~TempDir() {
  unwatch_folder(path_);
  // A failed case's folder is the evidence of its failure: kept under the build's artefacts/.
  if (::testing::UnitTest::GetInstance()->current_test_info() && ::testing::Test::HasFailure())
    std::cerr << "the failed case's folder " << path_.string() << " is kept in " << keep_folder(path_).string() << "\n";
  std::error_code ec;
  // Tests may leave read-only folders behind; make them writable before removing.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

// old_ stays empty when the variable was unset, so the destructor can tell that from an empty
// value.
ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (const char* v = std::getenv(name_.c_str())) old_ = v;
  if (value) setenv(name_.c_str(), value->c_str(), 1);
  else unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (old_) setenv(name_.c_str(), old_->c_str(), 1);
  else unsetenv(name_.c_str());
}

// dir_ is built before the variables that use its path and destroyed after them.
XdgSandbox::XdgSandbox()
    : dir_("qb-xdg"), data_("XDG_DATA_HOME", (dir_.path() / "data").string()),
      state_("XDG_STATE_HOME", (dir_.path() / "state").string()),
      config_("XDG_CONFIG_HOME", (dir_.path() / "config").string()),
      runtime_("XDG_RUNTIME_DIR", (dir_.path() / "run").string()) {
  for (auto* d : {"data", "state", "config", "run"}) fs::create_directories(dir_.path() / d);
}

// A file that cannot be opened gives an empty string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace qb::testing
