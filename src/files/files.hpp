#pragma once
// Whole-file reads and writes through descriptors opened close-on-exec, so a program the app
// starts (WebKit's helpers, the speech engine) never holds one of the app's files.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"

struct stat;

namespace qb::files {

// Owns a descriptor and closes it on every path out of a scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd();
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes now and gives the error number close saw, 0 on success (delayed write errors
  // surface here on some file systems).
  int close_now();

 private:
  int fd_;
};

// The file opened for reading, close-on-exec; a holder of -1 with errno set on failure.
Fd open_for_reading(const std::filesystem::path& path);

// Reads exactly `n` bytes at `offset`; false on an error or an end of file before them.
bool read_at(int fd, void* to, std::size_t n, std::uint64_t offset);

// The whole file (at most its first `limit` bytes), or nullopt when it does not exist; any other
// failure is "reading <path>".
Result<std::optional<std::string>> read_optional(const std::filesystem::path& path,
                                                 std::size_t limit = static_cast<std::size_t>(-1));

enum class Flush { yes, no };

// Writes `bytes` to `tmp` (created with `mode`, or truncated and given `mode`), flushes it to
// stable storage (unless `flush` is no: files cheap to lose, written often) and renames it over
// `target`, so the target is either the old or the new complete file. On failure the temporary
// file is removed, so a full disk gets its space back.
// `written`, when given, receives the written file's status, taken from its own descriptor before
// the rename (so it is ours even if another program replaces the target at once).
// Errors: "writing <tmp>: <os>" and "replacing <target>: <os>".
Status replace_file(const std::filesystem::path& target, const std::filesystem::path& tmp, std::string_view bytes,
                    mode_t mode, Flush flush = Flush::yes, struct stat* written = nullptr);

// Flushes a folder, which makes a rename inside it durable; the error number, 0 on success.
int sync_folder(const std::filesystem::path& dir);

// Copies `from` over `to` (created with the source's permissions, or truncated), both held
// close-on-exec, unlike the standard library's copy; a partly written `to` is removed. The error
// number, 0 on success.
int copy_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace qb::files
