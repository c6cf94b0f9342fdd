#pragma once
// Verification of minisign signatures (Ed25519): the plain form over the file and the
// pre-hashed form over its BLAKE2b-512 digest, the key id, and the trusted comment.

#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"

namespace qb::updater {

// `public_key`: base64 of a minisign public key file (comment line and key line), or the key
// line itself. `signature`: the text of a minisign signature file. Fails with the reason.
Status verify_minisign(std::string_view data, std::string_view signature, std::string_view public_key);

// Base64 (standard alphabet, padding) decoding; none for bad input.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace qb::updater
