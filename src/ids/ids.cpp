#include "ids/ids.hpp"

#include <openssl/evp.h>
#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <stdexcept>

namespace qb::ids {

void random_bytes(void* out, std::size_t len) {
  auto* p = static_cast<std::uint8_t*>(out);
  while (len) {
    ssize_t n = getrandom(p, len, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("getrandom failed");
    }
    p += n;
    len -= static_cast<std::size_t>(n);
  }
}

std::uint64_t random_u64() {
  std::uint64_t v;
  random_bytes(&v, sizeof v);
  return v;
}

std::uint64_t random_below(std::uint64_t bound) {
  if (bound == 0) return 0;
  // Reject the top partial range so every value is equally likely.
  std::uint64_t limit = UINT64_MAX - (UINT64_MAX % bound);
  for (;;) {
    std::uint64_t v = random_u64();
    if (v < limit) return v % bound;
  }
}

std::string hex(const std::uint8_t* data, std::size_t len) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (std::size_t i = 0; i < len; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

std::string uuid_v4() {
  std::uint8_t b[16];
  random_bytes(b, sizeof b);
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  std::string h = hex(b, 16);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

std::string random_token(std::size_t len) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  out.reserve(len);
  while (out.size() < len) {
    std::uint8_t buf[64];
    random_bytes(buf, sizeof buf);
    for (auto v : buf) {
      if (v >= 248) continue;  // 248 = 4 * 62: keeps the choice uniform
      out += alphabet[v % 62];
      if (out.size() == len) break;
    }
  }
  return out;
}

std::array<std::uint8_t, 32> sha256(std::string_view data) {
  std::array<std::uint8_t, 32> out{};
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_sha256(), nullptr);
  return out;
}

std::string sha256_hex(std::string_view data) {
  auto d = sha256(data);
  return hex(d.data(), d.size());
}

IdSource system_ids() {
  return [] { return uuid_v4(); };
}

IdSource counting_ids(std::string prefix) {
  auto n = std::make_shared<std::atomic<std::uint64_t>>(0);
  return [n, prefix] { return prefix + std::to_string(++*n); };
}

}  // namespace qb::ids
