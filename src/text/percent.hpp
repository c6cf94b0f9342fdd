#pragma once
// Percent-encoding, as URLs and the form encoding use it.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qb::text {

// The value of one hex digit, -1 for any other byte.
int hex_value(char c);

// "%XX" with two hex digits becomes that byte; any other "%" stays as written, as browsers and
// form decoders do. With `plus_is_space` (the form encoding) "+" is a space. The result is
// bytes: a caller that needs text checks or replaces invalid UTF-8 itself.
std::string percent_decode(std::string_view s, bool plus_is_space = false);

// The name/value pairs of a form-encoded query ("a=1&b=x+y"), decoded with "+" as a space. Empty
// pairs are skipped; a pair without "=" has an empty value.
std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query);

// The form encoding's byte serializer: letters, digits and "*-._" unchanged, space as "+", every
// other byte as "%XX" (upper case).
std::string form_urlencode(std::string_view text);

}  // namespace qb::text
