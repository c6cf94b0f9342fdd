#include "shell/autostart.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "files/files.hpp"
#include "log/log.hpp"
#include "paths/paths.hpp"

namespace qb::shell {
namespace fs = std::filesystem;

namespace {

fs::path temp_for(const fs::path& entry) {
  auto tmp = entry;
  tmp += ".tmp";
  return tmp;
}

}  // namespace

XdgAutostart::XdgAutostart(fs::path exe, std::vector<std::string> args) : exe_(std::move(exe)), args_(std::move(args)) {
  // A write cut short in an earlier run (killed, or the machine stopped) left its temporary file.
  const fs::path tmp = temp_for(entry_path());
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR)
    log::warn("", "removing {}: {}", tmp.string(), os_error(errno).display());
}

fs::path XdgAutostart::entry_path() const {
  return paths::config_home() / "autostart" / (std::string(paths::kAppId) + ".desktop");
}

std::string desktop_exec_quote(const std::string& arg) {
  // Inside double quotes, ", `, $ and \ are escaped with a backslash; the value's own string
  // escaping then doubles every backslash. "%" is the field-code marker and is doubled.
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += "\\\\";
    if (c == '%') {
      quoted += "%%";
      continue;
    }
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

Result<bool> XdgAutostart::is_enabled() {
  auto p = entry_path();
  std::error_code ec;
  if (!fs::exists(p, ec)) {
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
      return fail(Error(ec.message()).context(reading(p)));
    return false;
  }
  auto text = files::read_optional(p);
  if (!text) return fail(text.error());
  if (!*text) return false;
  std::istringstream in(std::move(**text));
  std::string line;
  while (std::getline(in, line)) {
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
  }
  return true;
}

Status XdgAutostart::enable() {
  auto p = entry_path();
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  if (ec) return fail(Error(ec.message()).context("creating " + p.parent_path().string()));
  std::string exec = desktop_exec_quote(exe_.string());
  for (const auto& a : args_) exec += " " + desktop_exec_quote(a);
  std::string body = "[Desktop Entry]\nType=Application\nName=" + std::string(paths::kAppName) + "\nExec=" + exec +
                     "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  const fs::path tmp = temp_for(p);
  // A refused write or rename takes its temporary file with it: on a full disk it holds the
  // space the next try needs.
  auto failed = [&](int err, const fs::path& what) {
    ::unlink(tmp.c_str());
    return fail(os_error(err).context(writing(what)));
  };
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return failed(errno, tmp);
  for (std::size_t done = 0; done < body.size();) {
    const ssize_t n = ::write(fd, body.data() + done, body.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      ::close(fd);
      return failed(err, tmp);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return failed(errno, tmp);
  if (::rename(tmp.c_str(), p.c_str()) != 0) return failed(errno, p);
  return {};
}

Status XdgAutostart::disable() {
  auto p = entry_path();
  if (::unlink(p.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR)
    return fail(os_error(errno).context("removing " + p.string()));
  return {};
}

}  // namespace qb::shell
