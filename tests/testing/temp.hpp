#pragma once
// Temporary folders and scoped environment variables for tests.

#include <filesystem>
#include <optional>
#include <string>

namespace qb::testing {

// A fresh folder under the system temporary folder, removed with everything in it at the end.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "qb-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Sets (or unsets, with nullopt) an environment variable until the end of scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Points every XDG base folder at a fresh temporary folder until the end of scope.
class XdgSandbox {
 public:
  XdgSandbox();
  const std::filesystem::path& root() const { return dir_.path(); }

 private:
  TempDir dir_;
  ScopedEnv data_, state_, config_, runtime_;
};

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& bytes);

}  // namespace qb::testing
