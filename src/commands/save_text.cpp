#include "commands/save_text.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "commands/table.hpp"
#include "text/text.hpp"

namespace qb::commands {

namespace {

std::string trim_dots(std::string s) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == '.') ++i;
  return s.substr(i);
}

// Invalid UTF-8 becomes U+FFFD so the answer is always a valid JSON text.
std::string lossy(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) text::append_utf8(out, text::next_scalar(s, i));
  return out;
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The dialog may answer a file address instead of a path.
Result<std::string> to_path(const std::string& chosen) {
  constexpr std::string_view kScheme = "file://";
  if (chosen.rfind(kScheme, 0) != 0) return chosen;
  std::string_view rest = std::string_view(chosen).substr(kScheme.size());
  auto slash = rest.find('/');
  std::string_view host = rest.substr(0, slash);
  if (slash == std::string_view::npos || (!host.empty() && host != "localhost"))
    return fail("not a local file address: " + chosen);
  std::string out;
  for (std::size_t i = slash; i < rest.size(); ++i) {
    if (rest[i] == '%' && i + 2 < rest.size() && hex(rest[i + 1]) >= 0 && hex(rest[i + 2]) >= 0) {
      out += static_cast<char>(hex(rest[i + 1]) * 16 + hex(rest[i + 2]));
      i += 2;
    } else {
      out += rest[i];
    }
  }
  return out;
}

Status write_whole(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(os_error(errno));
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail(os_error(err));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0) return fail(os_error(errno));
  return {};
}

}  // namespace

std::string suggested_file_name(std::string_view name) {
  std::string s(name);
  for (char& c : s)
    if (c == '/' || c == ':' || c == '\\' || c == '\0') c = '-';
  s = text::trim(text::trim(trim_dots(text::trim(s))));
  return s.empty() ? "export.csv" : s;
}

void save_text_file_body(app::Desktop& app, std::string_view default_name, std::string contents, Respond done) {
  // The dialog owns the responder: a callback dropped unrun still answers (through the router).
  app.save_dialog({suggested_file_name(default_name), ""},
                  [contents = std::move(contents), done = std::move(done)](std::optional<std::string> chosen) {
                    if (!chosen) return done(null_answer());
                    auto path = to_path(*chosen);
                    if (!path) return done(error_text(path.error().display()));
                    if (auto w = write_whole(*path, contents); !w) return done(error_text(w.error().display()));
                    done(answer(lossy(*path)));
                  });
}

std::vector<CommandRow> file_commands() {
  return {
      {"save_text_file", Runs::task, Needs::app, {{"defaultName", Form::text}, {"contents", Form::text}},
       [](Call& c, Respond done) {
         if (!c.app) return done(error_text("the desktop is not ready"));
         save_text_file_body(*c.app, c.args.text(0), c.args.text(1), std::move(done));
       }},
  };
}

}  // namespace qb::commands
