#include "store/data/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "log/log.hpp"

namespace qb::store {

namespace {

// Closes a descriptor on every path out of a function.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the error close saw (delayed write errors surface here on some
  // file systems).
  int close_now() {
    int r = ::close(fd_);
    fd_ = -1;
    return r == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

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

Status write_and_sync(const fs::path& tmp, std::string_view bytes) {
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (fd.get() < 0) return fail(os_error(errno));
  // A leftover .tmp from an older version may carry wider rights; the rename would keep them.
  if (::fchmod(fd.get(), 0600) != 0) return fail(os_error(errno));
  if (auto w = write_all(fd.get(), bytes); !w) return w;
  if (int e = fsync_retry(fd.get())) return fail(os_error(e));
  if (int e = fd.close_now()) return fail(os_error(e));
  return {};
}

// Makes the rename itself durable. The new file is already in place when this runs, so a
// failure is only logged: reporting it would leave memory disagreeing with the file.
void sync_folder(const fs::path& dir) {
  Fd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  int e = fd.get() < 0 ? errno : fsync_retry(fd.get());
  if (e && e != EINVAL && e != EROFS)
    log::warn("store", "store: flushing {}: {}", dir.string(), os_error(e).display());
}

}  // namespace

fs::path temp_path_for(const fs::path& target) {
  fs::path p = target;
  p += ".tmp";
  return p;
}

Status write_file_atomic(const fs::path& target, std::string_view bytes) {
  fs::path tmp = temp_path_for(target);
  if (auto w = write_and_sync(tmp, bytes); !w) return fail(std::move(w.error()).context(writing(tmp)));
  if (::rename(tmp.c_str(), target.c_str()) != 0)
    return fail(os_error(errno).context("replacing " + target.string()));
  sync_folder(target.parent_path());
  return {};
}

Result<std::optional<std::string>> read_optional_file(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return fail(os_error(errno).context(reading(path)));
  }
  std::string out;
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno).context(reading(path)));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return std::optional<std::string>(std::move(out));
}

fs::path corrupt_path_for(const fs::path& path, std::int64_t unix_ms) {
  std::int64_t secs = unix_ms < 0 ? 0 : unix_ms / 1000;
  fs::path p = path;
  p += ".corrupt-" + std::to_string(secs);
  return p;
}

std::string redact_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool inside = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (!inside) {
      out += c;
      if (c == '"') {
        inside = true;
        out += "\xE2\x80\xA6";  // …
      }
      continue;
    }
    if (c == '\\' && i + 1 < text.size()) {
      ++i;  // an escaped quote does not end the run
    } else if (c == '"') {
      out += c;
      inside = false;
    }
  }
  return out;
}

Result<fs::path> move_aside_corrupt(const fs::path& path, const Error& parse_error, std::int64_t unix_ms) {
  fs::path aside = corrupt_path_for(path, unix_ms);
  if (::rename(path.c_str(), aside.c_str()) != 0)
    return fail(os_error(errno).context("moving aside corrupt " + path.string()));
  log::warn("store", "store: {} is corrupt ({}); moved to {}, starting from defaults", path.string(),
            redact_quoted(parse_error.display()), aside.string());
  return aside;
}

Status create_private_dirs(const fs::path& dir) {
  auto failed = [&](int e) { return fail(os_error(e).context("creating " + dir.string())); };
  // Walk down from the first missing ancestor so every folder this run creates gets 0700.
  fs::path built;
  for (const auto& part : dir) {
    built /= part;
    struct stat st {};
    if (::stat(built.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return failed(ENOTDIR);
      continue;
    }
    if (errno != ENOENT) return failed(errno);
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) return failed(errno);
  }
  return {};
}

Status remove_file_if_present(const fs::path& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return fail(os_error(errno));
}

}  // namespace qb::store
