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

Status write_file(const fs::path& tmp, std::string_view bytes, mode_t mode, Flush flush) {
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (fd.get() < 0) return fail(os_error(errno));
  // A leftover file may carry other rights; the rename would keep them.
  if (::fchmod(fd.get(), mode) != 0) return fail(os_error(errno));
  if (auto w = write_all(fd.get(), bytes); !w) return w;
  if (flush == Flush::yes)
    if (int e = fsync_retry(fd.get())) return fail(os_error(e));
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
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) out.reserve(std::min(static_cast<std::size_t>(st.st_size), limit));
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

Status replace_file(const fs::path& target, const fs::path& tmp, std::string_view bytes, mode_t mode, Flush flush) {
  if (auto w = write_file(tmp, bytes, mode, flush); !w) {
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

}  // namespace qb::files
