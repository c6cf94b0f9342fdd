#include "files/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace qb::files {

namespace fs = std::filesystem;

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

int Fd::close_now() {
  int r = ::close(fd_);
  fd_ = -1;
  return r == 0 ? 0 : errno;
}

Fd open_for_reading(const fs::path& path) { return Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)); }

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

Status write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

int fsync_retry(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

Status write_file(const fs::path& tmp, std::string_view bytes, mode_t mode, Flush flush, struct stat* written) {
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (fd.get() < 0) return fail(os_error(errno));
  // A leftover file may carry other rights; the rename would keep them.
  if (::fchmod(fd.get(), mode) != 0) return fail(os_error(errno));
  if (auto w = write_all(fd.get(), bytes); !w) return w;
  if (flush == Flush::yes)
    if (int e = fsync_retry(fd.get())) return fail(os_error(e));
  if (written && ::fstat(fd.get(), written) != 0) return fail(os_error(errno));
  if (int e = fd.close_now()) return fail(os_error(e));
  return {};
}

}  // namespace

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
    out.resize(got);
    if (error) return fail(os_error(error).context(reading(path)));
    if (out.size() < static_cast<std::size_t>(st.st_size) && out.size() < limit) return std::optional<std::string>(std::move(out));
  }
  char buf[65536];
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

Status replace_file(const fs::path& target, const fs::path& tmp, std::string_view bytes, mode_t mode, Flush flush,
                    struct stat* written) {
  if (auto w = write_file(tmp, bytes, mode, flush, written); !w) {
    ::unlink(tmp.c_str());
    return fail(std::move(w.error()).context(writing(tmp)));
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return fail(os_error(e).context("replacing " + target.string()));
  }
  return {};
}

int sync_folder(const fs::path& dir) {
  Fd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  int e = fd.get() < 0 ? errno : fsync_retry(fd.get());
  return e == EINVAL || e == EROFS ? 0 : e;
}

int copy_file(const fs::path& from, const fs::path& to) {
  Fd in = open_for_reading(from);
  if (!in) return errno;
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return errno;
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777));
  if (!out) return errno;
  auto failed = [&](int err) {
    out.close_now();
    ::unlink(to.c_str());
    return err;
  };
  if (::fchmod(out.get(), st.st_mode & 07777) != 0) return failed(errno);  // a replaced file too
  bool ranged = true;  // copy_file_range within the kernel, else plain reads and writes
  char buf[1 << 16];
  for (;;) {
    ssize_t n = -1;
    if (ranged) {
      n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, 1 << 30, 0);
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        ranged = false;
        continue;
      }
    } else {
      n = ::read(in.get(), buf, sizeof buf);
      for (ssize_t done = 0; n > 0 && done < n;) {
        ssize_t w = ::write(out.get(), buf + done, static_cast<std::size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return failed(errno);
        done += w;
      }
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(errno);
    if (n == 0) break;
  }
  if (int err = out.close_now(); err != 0) {
    ::unlink(to.c_str());
    return err;
  }
  return 0;
}

}  // namespace qb::files
