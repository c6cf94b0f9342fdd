#pragma once
// Runs a check in a child process with a user and mount namespace of its own, where a test can
// mount what no account here may: a read-only view of a folder, or a small tmpfs that fills up.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace qb::testing {

// `mount_it` runs in the child once it is root of its namespaces (false: this machine cannot);
// what `check` returns is "" when it holds, else what went wrong. nullopt when this machine gives
// no such namespaces.
inline std::optional<std::string> in_mount_view(const std::function<bool()>& mount_it,
                                                const std::function<std::string()>& check) {
  int out[2];
  if (::pipe(out) != 0) return "pipe failed";
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    auto put = [](const char* path, const std::string& text) {
      int fd = ::open(path, O_WRONLY | O_CLOEXEC);
      bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      if (fd >= 0) ::close(fd);
      return ok;
    };
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !put("/proc/self/setgroups", "deny") ||
        !put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1") ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 || !mount_it())
      _exit(77);
    const std::string failed = check();
    _exit(::write(out[1], failed.data(), failed.size()) == static_cast<ssize_t>(failed.size()) ? 0 : 1);
  }
  ::close(out[1]);
  std::string got;
  char buf[512];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return std::nullopt;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child ended badly";
  return got;
}

// `dir` as a read-only mount.
inline std::optional<std::string> in_read_only_view(const std::filesystem::path& dir,
                                                    const std::function<std::string()>& check) {
  return in_mount_view(
      [&] {
        struct statvfs vfs {};
        if (::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0 || ::statvfs(dir.c_str(), &vfs) != 0)
          return false;
        // The flags the mount below already carries must stay, or the kernel refuses the remount.
        unsigned long keep = 0;
        for (auto [st, ms] : {std::pair{ST_NOSUID, MS_NOSUID},
                              {ST_NODEV, MS_NODEV},
                              {ST_NOEXEC, MS_NOEXEC},
                              {ST_NOATIME, MS_NOATIME},
                              {ST_NODIRATIME, MS_NODIRATIME},
                              {ST_RELATIME, MS_RELATIME}})
          if (vfs.f_flag & st) keep |= ms;
        return ::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | keep, nullptr) == 0;
      },
      check);
}

// A tmpfs of `bytes` over `dir` (which then starts empty).
inline std::optional<std::string> on_small_tmpfs(const std::filesystem::path& dir, std::size_t bytes,
                                                 const std::function<std::string()>& check) {
  return in_mount_view(
      [&] {
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
        return ::mount("none", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
      },
      check);
}

}  // namespace qb::testing
