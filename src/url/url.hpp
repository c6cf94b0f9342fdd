#pragma once
// Absolute URLs as the WHATWG URL standard parses and serialises them: the one URL reader of the
// application, for the addresses it is given (downloads, imports, OBS and update addresses, socket
// addresses) and the ones it builds (server bases, media addresses). Relative references are not
// resolved: every input must carry its scheme.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"

namespace qb::url {

struct Url {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  std::optional<std::string> host;    // serialised host; none for URLs without authority
  std::optional<std::uint16_t> port;  // none when absent or the scheme's default
  // A URL that cannot be a base (such as "data:…") has an opaque path instead of segments.
  bool opaque = false;
  std::string opaque_path;
  std::vector<std::string> segments;  // percent-encoded path segments
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool special() const;
  std::string href() const;

  // Appends one segment, percent-encoded as a path segment ("/" and "%" included).
  void push_segment(std::string_view raw);
  // Drops the last segment when it is empty (so "http://h/" + "a" is "http://h/a").
  void pop_if_empty();
};

// Fails with the parser's reason ("relative URL without a base", "empty host",
// "invalid port number", "invalid IPv4 address", ...).
Result<Url> parse_url(std::string_view input);

// `raw` percent-encoded as one path segment ("/" and "%" included), as push_segment adds it.
std::string encode_segment(std::string_view raw);

}  // namespace qb::url
