#pragma once
// Whole-file reads and writes through descriptors opened close-on-exec, so a program the app
// starts (WebKit's helpers, the speech engine) never holds one of the app's files.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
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

// What a failed copy could not do: read the source, or write the copy. A write-side failure is
// the disk's (full, read-only, not permitted), never the source file's.
struct CopyFailure {
  int error = 0;  // 0: the copy succeeded
  bool writing = false;
  explicit operator bool() const { return error != 0; }
};

// Copies `from` over `to` (created with the source's permissions, or truncated), both held
// close-on-exec, unlike the standard library's copy; a partly written `to` is removed. With
// `flush` yes the copy's data reach stable storage before it returns (its folder entry is the
// caller's to flush, once for all the files it made there).
CopyFailure copy_file(const std::filesystem::path& from, const std::filesystem::path& to, Flush flush = Flush::no);

// Whether two regular files hold the same bytes: sizes first, then the contents. False when
// either cannot be read.
bool same_contents(const std::filesystem::path& a, const std::filesystem::path& b);

// Flushes one file's data to stable storage; the error number, 0 on success.
int flush_file(const std::filesystem::path& path);
// The same for a file held open as `fd`.
int flush_fd(int fd, const std::filesystem::path& path);
// Flushes everything written to the file system holding `path` (its files' data and folder
// entries) at once: one wait for a batch of new files instead of one per file. The error number.
int flush_file_system(const std::filesystem::path& path);
// Renames within one file system; the error number, 0 on success.
int rename_file(const std::filesystem::path& from, const std::filesystem::path& to);
// Gives the file at `from` the further name `to` (a hard link: no data room needed), refusing to
// replace a file of that name (EEXIST); the error number, 0 on success.
int link_file(const std::filesystem::path& from, const std::filesystem::path& to);
// Whether a failed link says the file system has no hard links (EPERM on FAT and exFAT, ENOTSUP,
// EXDEV on some shares, EMLINK), so a copy has to stand in.
bool no_hard_links(int error);
// Renames within one file system, refusing to replace a file of the new name (EEXIST); where the
// file system has no such rename (EINVAL), a link and an unlink, which refuse the same, and where
// it has no links either, the new name taken by an empty file made only when none is there, then
// renamed over. The error number.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);
// Removes one name of a file; a name that is not there is no failure. The error number.
int remove_file(const std::filesystem::path& path);
// Writes the whole of `bytes` to `fd`, the file at `path` (named for the step hook below).
int write_fd(int fd, std::string_view bytes, const std::filesystem::path& path);
// Opens `path` for writing (created with `mode`, or truncated), close-on-exec; -1 with errno set.
int create_for_writing(const std::filesystem::path& path, mode_t mode);
// The same, but only a file made now: EEXIST when the name holds one.
int create_new_for_writing(const std::filesystem::path& path, mode_t mode);

// ------------------------------------------------------------------------- the step hook
// The write-side steps of this layer, each reported before it runs to the hook a test installs,
// which can let it run (0) or make it fail with an error number: a trace of the app's own file
// calls, a full or read-only disk, or a crash at a chosen step.
// exclusive_rename is the rename that refuses an existing name; an EINVAL the hook answers there
// stands for a file system without it.
enum class Step { create, write, flush, flush_folder, flush_file_system, rename, exclusive_rename, link, remove };
// `from` is the file the step works on; `to` the target of a rename, empty otherwise.
using StepHook = std::function<int(Step step, const std::filesystem::path& from, const std::filesystem::path& to)>;
// Installs `hook` for the whole process until the guard ends; one at a time.
class StepHookGuard {
 public:
  explicit StepHookGuard(StepHook hook);
  ~StepHookGuard();
  StepHookGuard(const StepHookGuard&) = delete;
  StepHookGuard& operator=(const StepHookGuard&) = delete;
};
// What the installed hook answers for a step, 0 without one.
int before_step(Step step, const std::filesystem::path& from, const std::filesystem::path& to = {});

// ------------------------------------------------------------------------- refusals
// Why the disk refused a write, read from a failure whose chain has a write step ("writing",
// "replacing", "creating", "moving", "extracting into", "flushing") over the system's text: no
// space or quota, a read-only file system, or no permission. none for every other failure,
// reading ones included (an unreadable source is the source's fault).
enum class Refusal { none, no_space, read_only, not_permitted };
Refusal write_refusal(const Error& failure);
// Whether a failure's chain has one of those write steps, whatever the system said.
bool is_write_failure(const Error& failure);

}  // namespace qb::files
