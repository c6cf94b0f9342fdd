#pragma once
// Identifiers and digests from the operating system's random source.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qb::ids {

// Random version-4 UUID, lower-case and hyphenated.
std::string uuid_v4();
// `len` characters from [A-Za-z0-9], uniform (rejection sampling).
std::string random_token(std::size_t len);
void random_bytes(void* out, std::size_t len);
std::uint64_t random_u64();
// Uniform in [0, bound); bound 0 gives 0.
std::uint64_t random_below(std::uint64_t bound);

std::array<std::uint8_t, 32> sha256(std::string_view data);
std::string sha256_hex(std::string_view data);
std::string hex(const std::uint8_t* data, std::size_t len);

// A source of ids that tests can replace with a predictable one.
using IdSource = std::function<std::string()>;
IdSource system_ids();
// "id-1", "id-2", ... with the given prefix.
IdSource counting_ids(std::string prefix = "id-");

}  // namespace qb::ids
