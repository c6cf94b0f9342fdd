// Quibbet's entry point: everything else lives in the library.
#include "log/log.hpp"
#include "paths/paths.hpp"

int main(int, char**) {
  qb::log::open_file(qb::paths::log_dir() / "quibbet.log");
  qb::log::info("", "app_lib: starting {}", qb::paths::kAppName);
  return 0;
}
