#include "store/data/base64.hpp"

#include <array>
#include <cstdint>

#include <fmt/core.h>

namespace qb::store {

namespace {

constexpr std::uint8_t kInvalid = 0xFF;
constexpr char kPad = '=';

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = i;
  return t;
}
constexpr auto kTable = make_table();

std::unexpected<Error> invalid_symbol(std::size_t offset, unsigned char byte) {
  return fail(fmt::format("Invalid symbol {}, offset {}.", byte, offset));
}

}  // namespace

Result<std::string> decode_base64(std::string_view in) {
  const std::size_t len = in.size();
  const std::size_t rem = len % 4;
  // A lone trailing symbol that is no Base64 at all (a stray newline) is reported as itself.
  if (rem == 1) {
    auto last = static_cast<unsigned char>(in[len - 1]);
    if (last != kPad && kTable[last] == kInvalid) return invalid_symbol(len - 1, last);
  }
  // Every quad but the last is plain data; the last one may carry padding.
  std::size_t body = len - rem;
  if (rem == 0 && body >= 4) body -= 4;

  std::string out;
  out.reserve(len / 4 * 3 + 3);
  for (std::size_t i = 0; i < body; i += 4) {
    std::uint32_t n = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      auto b = static_cast<unsigned char>(in[i + k]);
      if (kTable[b] == kInvalid) return invalid_symbol(i + k, b);
      n = (n << 6) | kTable[b];
    }
    out += static_cast<char>(n >> 16);
    out += static_cast<char>((n >> 8) & 0xFF);
    out += static_cast<char>(n & 0xFF);
  }

  std::array<std::uint8_t, 4> morsels{};
  std::size_t count = 0, pads = 0, first_pad = 0;
  unsigned char last_symbol = 0;
  for (std::size_t k = 0; body + k < len; ++k) {
    auto b = static_cast<unsigned char>(in[body + k]);
    if (b == kPad) {
      // Padding may only follow at least two symbols of the quad.
      if (k < 2) return invalid_symbol(body + k, b);
      if (pads == 0) first_pad = k;
      ++pads;
      continue;
    }
    if (pads > 0) return invalid_symbol(body + first_pad, kPad);
    if (kTable[b] == kInvalid) return invalid_symbol(body + k, b);
    last_symbol = b;
    morsels[count++] = kTable[b];
  }
  if (len != 0 && count < 2) return fail(fmt::format("Invalid input length: {}", body + count));
  if ((pads + count) % 4 != 0) return fail(std::string("Invalid padding"));

  std::uint32_t n = (std::uint32_t{morsels[0]} << 26) | (std::uint32_t{morsels[1]} << 20) |
                    (std::uint32_t{morsels[2]} << 14) | (std::uint32_t{morsels[3]} << 8);
  std::size_t bytes = count * 6 / 8;
  // Bits beyond the last whole byte must be zero, or two texts would decode to one picture.
  std::uint32_t mask = bytes == 0 ? ~0u : (~0u >> (bytes * 8));
  if (count > 0 && (n & mask) != 0)
    return fail(fmt::format("Invalid last symbol {}, offset {}.", last_symbol, body + count - 1));
  for (std::size_t k = 0; k < bytes; ++k) out += static_cast<char>((n >> (24 - 8 * k)) & 0xFF);
  return out;
}

}  // namespace qb::store
