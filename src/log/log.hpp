#pragma once
// The log facade. Every record has a target "app_lib::<module>" ("app_lib" for start-up) and a
// message that begins with the module word ("store: saving"). Info and above go to standard
// output and to the log file.

#include <fmt/core.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qb::log {

enum class Level { debug, info, warn, error };

// module "" is the start-up target "app_lib".
void write(Level level, std::string_view module, std::string_view message);

template <class... A>
void info(std::string_view module, fmt::format_string<A...> f, A&&... a) {
  write(Level::info, module, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void warn(std::string_view module, fmt::format_string<A...> f, A&&... a) {
  write(Level::warn, module, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void error(std::string_view module, fmt::format_string<A...> f, A&&... a) {
  write(Level::error, module, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void debug(std::string_view module, fmt::format_string<A...> f, A&&... a) {
  write(Level::debug, module, fmt::format(f, std::forward<A>(a)...));
}

// "app_lib::store" for "store", "app_lib" for "".
std::string target_name(std::string_view module);

// Adds the log file (size-capped) beside standard output. Safe to call once at start-up.
void open_file(const std::filesystem::path& file);

struct Record {
  Level level;
  std::string target;
  std::string message;
};

// Collects every record written while it lives (tests assert "warning X is logged").
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<Record> records() const;
  // Records at `level` whose message contains `needle`.
  std::size_t count(Level level, std::string_view needle) const;
  bool contains(Level level, std::string_view needle) const { return count(level, needle) > 0; }
  void clear();

  struct Impl;

 private:
  Impl* impl_;
};

}  // namespace qb::log
