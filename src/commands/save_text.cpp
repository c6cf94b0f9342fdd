/*
 * Lets a page's text end up in a file whose path is picked in the desktop's save dialog. The
 * command row checks that there is a desktop, and the body opens the dialog with a cleaned name
 * and returns. The dialog's callback owns the text and the responder: it turns the choice into a
 * path, writes the file and answers with the path or an error text.
 */
#include "commands/save_text.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "commands/table.hpp"
#include "text/percent.hpp"
#include "text/text.hpp"

namespace qb::commands {

namespace {

std::string trim_dots(std::string s) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == '.') ++i;
  return s.substr(i);
}

// The dialog may answer a file address instead of a path.
Result<std::string> to_path(const std::string& chosen) {
  constexpr std::string_view kScheme = "file://";
  // A choice without the scheme is taken as it stands, so a "%20" in a plain path is not decoded.
  if (chosen.rfind(kScheme, 0) != 0) return chosen;
  std::string_view rest = std::string_view(chosen).substr(kScheme.size());
  auto slash = rest.find('/');
  std::string_view host = rest.substr(0, slash);
  if (slash == std::string_view::npos || (!host.empty() && host != "localhost"))
    return fail("not a local file address: " + chosen);
  return text::percent_decode(rest.substr(slash));
}

Status write_whole(const std::string& path, std::string_view bytes) {
  // O_TRUNC empties an existing file right here, so a write that fails later leaves it cut short.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(os_error(errno));
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // Kept before close(), which may set errno itself.
      int err = errno;
      ::close(fd);
      return fail(os_error(err));
    }
    // write() may take fewer bytes than offered; the loop goes on with what is left.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // Some file systems report a failed write only at close, so its result counts too.
  if (::close(fd) != 0) return fail(os_error(errno));
  return {};
}

}  // namespace

std::string suggested_file_name(std::string_view name) {
  std::string s(name);
  for (char& c : s)
    if (c == '/' || c == ':' || c == '\\' || c == '\0') c = '-';
  // The first trim uncovers dots that stand behind blanks: " ..a.csv" becomes "..a.csv" and then
  // "a.csv".
  s = text::trim(text::trim(trim_dots(text::trim(s))));
  return s.empty() ? "export.csv" : s;
}

void save_text_file_body(state::Desktop& app, std::string_view default_name, std::string contents, Respond done) {
  // The dialog owns the responder: a callback dropped unrun still answers (through the router).
  app.save_dialog({suggested_file_name(default_name), ""},
                  [contents = std::move(contents), done = std::move(done)](std::optional<std::string> chosen) {
                    if (!chosen) return done(null_answer());
                    auto path = to_path(*chosen);
                    if (!path) return done(error_text(path.error().display()));
                    if (auto w = write_whole(*path, contents); !w) return done(error_text(w.error().display()));
                    // A path may hold bytes that are not UTF-8. The file was written under the
                    // exact bytes; just the answer is converted.
                    done(answer(text::lossy_utf8(*path)));
                  });
}

std::vector<CommandRow> file_commands() {
  return {
      {"save_text_file",
       Runs::task,
       Needs::app,
       {{"defaultName", Form::text}, {"contents", Form::text}},
       [](Call& c, Respond done) {
         if (!c.app) return done(error_text("the desktop is not ready"));
         save_text_file_body(*c.app, c.args.text(0), c.args.text(1), std::move(done));
       }},
  };
}

}  // namespace qb::commands
