/*
 * Wraps the POSIX calls that open, read, write, flush, copy, rename and remove files. The
 * creating, writing, flushing and renaming steps first ask before_step, so an installed hook can
 * make them fail with an error number; reads bypass it. replace_file builds on these in a fixed
 * order: write a temporary file, flush it, close it, rename it. The low-level functions hand back
 * an errno value, while read_optional and replace_file wrap it in an Error with a context text.
 * write_refusal and is_write_failure later search those texts, so their wording must stay in step.
 */
#include "files/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace qb::files {

namespace fs = std::filesystem;

namespace {

// The installed hook; the flag keeps the usual case (none) to one atomic load per step.
std::atomic<bool> hooked{false};
std::mutex hook_mu;
// Shared ownership keeps the hook alive for a step that is still calling it when the guard ends.
std::shared_ptr<const StepHook> hook;

}  // namespace

// Flag and hook change under one lock, so a thread that already sees the flag waits at the mutex
// until the hook is in place.
StepHookGuard::StepHookGuard(StepHook h) {
  std::lock_guard g(hook_mu);
  hook = std::make_shared<const StepHook>(std::move(h));
  hooked.store(true);
}

StepHookGuard::~StepHookGuard() {
  std::lock_guard g(hook_mu);
  hooked.store(false);
  hook.reset();
}

// Copies the pointer under the lock but calls the hook outside it, so a hook may use this layer's
// functions itself without a deadlock. The null test covers a guard that ended between the flag
// check and the lock.
int before_step(Step step, const fs::path& from, const fs::path& to) {
  if (!hooked.load(std::memory_order_relaxed)) return 0;
  std::shared_ptr<const StepHook> h;
  {
    std::lock_guard g(hook_mu);
    h = hook;
  }
  return h ? (*h)(step, from, to) : 0;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

// The descriptor held so far is closed before the other is taken over; the self-assignment test
// keeps a move onto itself from closing it.
Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

// The member becomes -1 even when close fails, so the destructor cannot close the same number
// again after another open has received it.
int Fd::close_now() {
  int r = ::close(fd_);
  fd_ = -1;
  return r == 0 ? 0 : errno;
}

Fd open_for_reading(const fs::path& path) { return Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)); }

// pread may deliver less than asked and leaves the descriptor's own position alone, so pointer,
// count and offset all advance by what arrived. Asking for 0 bytes succeeds without a read.
bool read_at(int fd, void* to, std::size_t n, std::uint64_t offset) {
  auto* p = static_cast<char*>(to);
  while (n > 0) {
    ssize_t got = ::pread(fd, p, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

namespace {

int fsync_retry(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace

int flush_fd(int fd, const fs::path& path) {
  if (int e = before_step(Step::flush, path)) return e;
  return fsync_retry(fd);
}

namespace {

// On failure a partly written `tmp` stays behind for replace_file to remove. The flush has to
// precede the caller's rename, or a crash could leave the target name on contents that never
// reached the disk.
Status write_file(const fs::path& tmp, std::string_view bytes, mode_t mode, Flush flush, struct stat* written) {
  Fd fd(create_for_writing(tmp, mode));
  if (fd.get() < 0) return fail(os_error(errno));
  // A leftover file may carry other rights; the rename would keep them.
  if (::fchmod(fd.get(), mode) != 0) return fail(os_error(errno));
  if (int e = write_fd(fd.get(), bytes, tmp)) return fail(os_error(e));
  if (flush == Flush::yes)
    if (int e = flush_fd(fd.get(), tmp)) return fail(os_error(e));
  if (written && ::fstat(fd.get(), written) != 0) return fail(os_error(errno));
  // Closed by hand because the destructor would drop an error that close reports.
  if (int e = fd.close_now()) return fail(os_error(e));
  return {};
}

}  // namespace

int create_for_writing(const fs::path& path, mode_t mode) {
  // The hook's answer goes into errno, so callers handle it exactly like a failed open.
  if (int e = before_step(Step::create, path)) {
    errno = e;
    return -1;
  }
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
}

int create_new_for_writing(const fs::path& path, mode_t mode) {
  if (int e = before_step(Step::create, path)) {
    errno = e;
    return -1;
  }
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
}

// The hook is asked once per call, not once per partial write. Empty `bytes` leaves the file alone
// and returns 0.
int write_fd(int fd, std::string_view bytes, const fs::path& path) {
  if (int e = before_step(Step::write, path)) return e;
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

bool same_contents(const fs::path& a, const fs::path& b) {
  Fd x = open_for_reading(a), y = open_for_reading(b);
  struct stat sx {
  }, sy{};
  if (!x || !y || ::fstat(x.get(), &sx) != 0 || ::fstat(y.get(), &sy) != 0) return false;
  // Sizes are only meaningful for regular files, so pipes and devices count as different. Two
  // empty files are equal: the loop below does not run.
  if (!S_ISREG(sx.st_mode) || !S_ISREG(sy.st_mode) || sx.st_size != sy.st_size) return false;
  constexpr std::size_t kChunk = 64 * 1024;
  std::vector<char> bx(kChunk), by(kChunk);
  for (std::uint64_t at = 0, size = static_cast<std::uint64_t>(sx.st_size); at < size;) {
    // The last piece shrinks to what remains: 100000 bytes are compared as 65536 and then 34464. A
    // file cut short meanwhile makes read_at fail, which gives false.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size - at));
    if (!read_at(x.get(), bx.data(), n, at) || !read_at(y.get(), by.data(), n, at)) return false;
    if (std::memcmp(bx.data(), by.data(), n) != 0) return false;
    at += n;
  }
  return true;
}

int flush_file(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return errno;
  return flush_fd(fd.get(), path);
}

int flush_file_system(const fs::path& path) {
  if (int e = before_step(Step::flush_file_system, path)) return e;
  // syncfs accepts any descriptor on the file system. An empty path, such as the parent of a bare
  // file name, stands for the current folder.
  Fd fd(::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return errno;
  return ::syncfs(fd.get()) == 0 ? 0 : errno;
}

int rename_file(const fs::path& from, const fs::path& to) {
  if (int e = before_step(Step::rename, from, to)) return e;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int link_file(const fs::path& from, const fs::path& to) {
  if (int e = before_step(Step::link, from, to)) return e;
  return ::link(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

bool no_hard_links(int error) {
  return error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == EXDEV || error == EMLINK ||
         error == ENOSYS;
}

int rename_no_replace(const fs::path& from, const fs::path& to) {
  int e = before_step(Step::exclusive_rename, from, to);
  if (!e) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    e = errno;
  }
  // EINVAL and ENOSYS lead to the fallbacks, whether the hook or the kernel gave them; any other
  // error, EEXIST included, is final.
  if (e != EINVAL && e != ENOSYS) return e;
  // No such rename here: a second name, then the old one goes; both refuse an existing name.
  e = link_file(from, to);
  // When removing the old name fails, its error is returned and the file keeps both names.
  if (e == 0) return remove_file(from);
  if (!no_hard_links(e)) return e;
  // Nor hard links (FAT, exFAT, some shares): the new name is taken by a file made only if none
  // is there, and the plain rename then replaces nothing but that empty file of ours.
  Fd held(create_new_for_writing(to, 0600));
  if (!held) return errno;
  held.close_now();
  // After a failed rename the placeholder must go, or a second attempt would meet EEXIST from our
  // own empty file.
  if (int r = rename_file(from, to)) {
    ::unlink(to.c_str());
    return r;
  }
  return 0;
}

int remove_file(const fs::path& path) {
  if (int e = before_step(Step::remove, path)) return e;
  return ::unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : errno;
}

Result<std::optional<std::string>> read_optional(const fs::path& path, std::size_t limit) {
  Fd fd = open_for_reading(path);
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return fail(os_error(errno).context(reading(path)));
  }
  std::string out;
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) {
    // The size the file has now is read straight into the text, without a copy through a buffer;
    // whatever it grew by since comes after, below. Sized first, then read: only the bytes asked
    // for are read, whatever room the string has.
    int error = 0;
    out.resize(std::min(static_cast<std::size_t>(st.st_size), limit));
    std::size_t got = 0;
    while (got < out.size()) {
      const ssize_t r = ::read(fd.get(), out.data() + got, out.size() - got);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        error = r < 0 ? errno : 0;
        break;
      }
      got += static_cast<std::size_t>(r);
    }
    // Cuts off the zero bytes that the first resize put in place of data that never arrived.
    out.resize(got);
    if (error) return fail(os_error(error).context(reading(path)));
    // Stopping short of both the size and the limit means the file ended early, so there is
    // nothing further to read.
    if (out.size() < static_cast<std::size_t>(st.st_size) && out.size() < limit)
      return std::optional<std::string>(std::move(out));
  }
  char buf[65536];
  // Files that report size 0 although they have contents, as under /proc, are read entirely here.
  // For others this picks up later growth, or gets one read of 0 bytes and stops.
  while (out.size() < limit) {
    ssize_t n = ::read(fd.get(), buf, std::min(sizeof buf, limit - out.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno).context(reading(path)));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return std::optional<std::string>(std::move(out));
}

// `tmp` must lie on the same file system as `target`, since rename cannot cross over. The rename
// itself becomes durable only once the caller runs sync_folder on the folder.
Status replace_file(const fs::path& target, const fs::path& tmp, std::string_view bytes, mode_t mode, Flush flush,
                    struct stat* written) {
  if (auto w = write_file(tmp, bytes, mode, flush, written); !w) {
    ::unlink(tmp.c_str());
    return fail(std::move(w.error()).context(writing(tmp)));
  }
  if (int e = rename_file(tmp, target); e != 0) {
    ::unlink(tmp.c_str());
    return fail(os_error(e).context("replacing " + target.string()));
  }
  return {};
}

int sync_folder(const fs::path& dir) {
  if (int e = before_step(Step::flush_folder, dir)) return e;
  Fd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  int e = fd.get() < 0 ? errno : fsync_retry(fd.get());
  // Some file systems cannot flush a folder and answer EINVAL; that and EROFS count as success.
  return e == EINVAL || e == EROFS ? 0 : e;
}

// The source is opened and examined first, so an unreadable one leaves an existing `to` untouched.
// Once `to` is open it has been truncated, and later failures remove it.
CopyFailure copy_file(const fs::path& from, const fs::path& to, Flush flush) {
  auto reading_failed = [](int err) { return CopyFailure{err, false}; };
  Fd in = open_for_reading(from);
  if (!in) return reading_failed(errno);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return reading_failed(errno);
  Fd out(create_for_writing(to, st.st_mode & 07777));
  if (!out) return CopyFailure{errno, true};
  // The error comes in as an argument, so errno is read before close and unlink can overwrite it.
  auto failed = [&](int err, bool writing) {
    out.close_now();
    ::unlink(to.c_str());
    return CopyFailure{err, writing};
  };
  if (::fchmod(out.get(), st.st_mode & 07777) != 0) return failed(errno, true);  // a replaced file too
  if (int e = before_step(Step::write, to)) return failed(e, true);
  bool ranged = true;  // copy_file_range within the kernel, else plain reads and writes
  char buf[1 << 16];
  for (;;) {
    ssize_t n = -1;
    if (ranged) {
      // Null offsets make the kernel advance both descriptors' own positions, so after a refusal
      // the plain loop carries on from the same place. One call moves at most 1 GiB; larger files
      // take more rounds, until 0 marks the end.
      n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, 1 << 30, 0);
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        ranged = false;
        continue;
      }
      if (n < 0 && errno != EINTR) {
        // Which side failed: the disk's refusals are the copy's, anything else the source's.
        const int e = errno;
        const bool writes = e == ENOSPC || e == EDQUOT || e == EROFS || e == EFBIG || e == EPERM || e == EACCES;
        return failed(e, writes);
      }
    } else {
      n = ::read(in.get(), buf, sizeof buf);
      // A write may take only part of the buffer: if 40000 of 65536 bytes go out, the next one
      // starts at 40000 with 25536 left.
      for (ssize_t done = 0; n > 0 && done < n;) {
        ssize_t w = ::write(out.get(), buf + done, static_cast<std::size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return failed(errno, true);
        done += w;
      }
      if (n < 0 && errno != EINTR) return failed(errno, false);
    }
    if (n < 0) continue;  // EINTR
    if (n == 0) break;
  }
  if (flush == Flush::yes)
    if (int e = flush_fd(out.get(), to)) return failed(e, true);
  if (int err = out.close_now(); err != 0) {
    ::unlink(to.c_str());
    return CopyFailure{err, true};
  }
  return {};
}

namespace {

// Each head ends in a space, so it matches only as a whole first word of a context text.
bool is_write_step(std::string_view m) {
  for (std::string_view head :
       {"writing ", "replacing ", "creating ", "moving ", "extracting into ", "flushing ", "keeping ", "renaming "})
    if (m.starts_with(head)) return true;
  return false;
}

}  // namespace

// The last entry is the cause, not a step, so the search leaves it out. The size test also keeps
// `end() - 1` valid for an empty chain.
bool is_write_failure(const Error& failure) {
  const auto& chain = failure.chain();
  return chain.size() >= 2 && std::any_of(chain.begin(), chain.end() - 1, is_write_step);
}

// The cause is recognised by comparing its text with what os_error gives for each number.
// "replacing x" over the ENOSPC text gives no_space, while "reading x" over the EACCES text gives
// none.
Refusal write_refusal(const Error& failure) {
  const auto& chain = failure.chain();
  if (chain.size() < 2 || !std::any_of(chain.begin(), chain.end() - 1, is_write_step)) return Refusal::none;
  // The system's own text is the innermost cause.
  const std::string& cause = chain.back();
  for (int e : {ENOSPC, EDQUOT})
    if (cause == os_error(e).message()) return Refusal::no_space;
  if (cause == os_error(EROFS).message()) return Refusal::read_only;
  for (int e : {EACCES, EPERM})
    if (cause == os_error(e).message()) return Refusal::not_permitted;
  return Refusal::none;
}

}  // namespace qb::files
