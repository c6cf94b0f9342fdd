/*
 * Walks the input byte by byte and appends the encoded form to one string; no input is refused.
 */
#include "import/web_url.hpp"

namespace qb::import {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string form_urlencode(std::string_view s) {
  std::string out;
  // Unsigned, so that byte 0xC3 gives the indexes 12 and 3, hence "%C3", where a signed char could
  // give a negative index.
  for (unsigned char c : s) {
    if (is_alpha(static_cast<char>(c)) || is_digit(static_cast<char>(c)) || c == '*' || c == '-' || c == '.' ||
        c == '_')
      out += static_cast<char>(c);
    else if (c == ' ') out += '+';
    else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace qb::import
