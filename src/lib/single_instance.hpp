#pragma once
// One running Quibbet per user: the first process listens on a Unix socket in the runtime
// folder; a later one hands it its arguments and working directory and then exits.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "error/error.hpp"

namespace qb::app {

using SecondInstanceHandler = std::function<void(std::vector<std::string> args, std::string cwd)>;

class SingleInstance {
 public:
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Becomes the primary instance (returns it) or forwards `args`/`cwd` to the running one
  // (returns nullptr). `on_second` runs on the listener's thread.
  static Result<std::unique_ptr<SingleInstance>> acquire(const std::filesystem::path& socket_path,
                                                         const std::vector<std::string>& args, const std::string& cwd,
                                                         SecondInstanceHandler on_second);

  static std::filesystem::path default_socket_path();

  struct Impl;

 private:
  explicit SingleInstance(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qb::app
