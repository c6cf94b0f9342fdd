#pragma once
// Strict standard Base64 (RFC 4648 alphabet, canonical "=" padding, no white space), with the
// decoder's error texts that the settings window shows unchanged.

#include <string>
#include <string_view>

#include "error/error.hpp"

namespace qb::store {

// Errors: "Invalid symbol {byte}, offset {i}.", "Invalid input length: {n}",
// "Invalid last symbol {byte}, offset {i}.", "Invalid padding".
Result<std::string> decode_base64(std::string_view input);

}  // namespace qb::store
