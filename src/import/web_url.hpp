#pragma once
// What the web imports add to the URL parser (engine/url.hpp): the
// application/x-www-form-urlencoded byte serializer.

#include <string>
#include <string_view>

namespace qb::import {

// Letters, digits and *-._ unchanged, space as "+", every other byte as %XX (upper case).
std::string form_urlencode(std::string_view text);

}  // namespace qb::import
