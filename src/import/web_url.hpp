#pragma once
// The part of the URL Standard the web imports need: parsing an absolute address (special
// schemes with an authority, others kept opaque), percent-decoding a path segment and the
// application/x-www-form-urlencoded byte serializer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"

namespace qb::import {

struct WebUrl {
  std::string scheme;  // lower case
  std::string host;    // lower case; empty for a scheme without an authority
  std::optional<std::uint16_t> port;
  std::string path;    // percent-encoded, starting with "/" for special schemes
  std::string query;   // without "?", percent-encoded
  bool has_query = false;
  std::string href;    // the whole serialised address

  // The path's segments after the leading "/", split on "/".
  std::vector<std::string> segments() const;
};

// Errors are the parser's reason: "relative URL without a base", "empty host", "invalid port
// number", "invalid domain character", "invalid IPv6 address".
Result<WebUrl> parse_web_url(std::string_view text);

// "%XX" with two hex digits becomes the byte; everything else stays; lossy UTF-8 after.
std::string percent_decode(std::string_view text);

// Letters, digits and *-._ unchanged, space as "+", every other byte as %XX (upper case).
std::string form_urlencode(std::string_view text);

}  // namespace qb::import
