#pragma once
// What the web imports add to the URL parser (engine/url.hpp): decoding a path segment into a
// file name, and the application/x-www-form-urlencoded byte serializer.

#include <string>
#include <string_view>

namespace qb::import {

// "%XX" with two hex digits becomes the byte; everything else stays; lossy UTF-8 after.
std::string percent_decode(std::string_view text);

// Letters, digits and *-._ unchanged, space as "+", every other byte as %XX (upper case).
std::string form_urlencode(std::string_view text);

}  // namespace qb::import
