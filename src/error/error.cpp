/*
 * Keeps an error as a list of messages and joins them with ": " for display. The path helpers at
 * the end supply the context texts that callers wrap around a cause.
 */
#include "error/error.hpp"

#include <cstring>

namespace qb {

Error Error::context(std::string outer) const& {
  Error e = *this;
  return std::move(e).context(std::move(outer));
}

// Index 0 holds the outermost message, so new context goes in at the front: "no space" wrapped in
// "writing a" displays as "writing a: no space". The const overload does the same on a copy.
Error Error::context(std::string outer) && {
  chain_.insert(chain_.begin(), std::move(outer));
  return std::move(*this);
}

std::string Error::display() const {
  std::string out;
  for (std::size_t i = 0; i < chain_.size(); ++i) {
    if (i) out += ": ";
    out += chain_[i];
  }
  return out;
}

Error os_error(int errnum) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* text = strerror_r(errnum, buf, sizeof buf);
  return Error(text);
}

std::string reading(const std::filesystem::path& p) { return "reading " + p.string(); }
std::string writing(const std::filesystem::path& p) { return "writing " + p.string(); }
std::string parsing(const std::filesystem::path& p) { return "parsing " + p.string(); }
std::string opening(const std::filesystem::path& p) { return "opening " + p.string(); }
std::string copying(const std::filesystem::path& p) { return "copying " + p.string(); }
std::string extracting_into(const std::filesystem::path& p) { return "extracting into " + p.string(); }

}  // namespace qb
