/*
 * Makes ids, tokens and digests. Randomness comes from getrandom through random_bytes, which
 * throws when the system call fails, so the generators built on it can throw as well. uuid_v4
 * draws from a per-thread block, while random_token and random_u64 ask the system directly.
 */
#include "ids/ids.hpp"

#include <openssl/evp.h>
#include <sys/random.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <stdexcept>

namespace qb::ids {

void random_bytes(void* out, std::size_t len) {
  auto* p = static_cast<std::uint8_t*>(out);
  while (len) {
    // getrandom may return fewer bytes than asked, so the loop advances by what came, and it
    // retries when a signal interrupts.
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
  // With bound 10, UINT64_MAX ends in 5, so the limit is that value less 5 and the top six values
  // are redrawn. At most half of the range is rejected, whatever the bound.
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

namespace {

// The system's random bytes fetched a block at a time per thread: an id then costs no system
// call (a play takes one or two). Each byte is handed out once.
class RandomBlock {
 public:
  void take(std::uint8_t* out, std::size_t len) {
    // Leftover bytes too few for the request are discarded. There is one refill only, so len may
    // be at most 1024; at 16 bytes per id a block serves 64 ids.
    if (left_ < len) {
      random_bytes(block_.data(), block_.size());
      left_ = block_.size();
    }
    std::uint8_t* from = block_.data() + block_.size() - left_;
    std::copy(from, from + len, out);
    std::fill(from, from + len, 0);
    left_ -= len;
  }

 private:
  std::array<std::uint8_t, 1024> block_{};
  std::size_t left_ = 0;
};

}  // namespace

std::string uuid_v4() {
  static thread_local RandomBlock block;
  std::uint8_t b[16];
  block.take(b, sizeof b);
  // Bytes 6 and 8 carry the version and variant bits: 0xAB becomes 0x4B in the first, 0xFF becomes
  // 0xBF in the second.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  static const char* digits = "0123456789abcdef";
  std::string out(36, '-');
  std::size_t at = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    // The string starts as all hyphens, so skipping these positions leaves the separators.
    if (at == 8 || at == 13 || at == 18 || at == 23) ++at;
    out[at++] = digits[b[i] >> 4];
    out[at++] = digits[b[i] & 15];
  }
  return out;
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
  // Copies of the returned function share this counter, so they do not repeat each other's ids.
  auto n = std::make_shared<std::atomic<std::uint64_t>>(0);
  return [n, prefix] { return prefix + std::to_string(++*n); };
}

}  // namespace qb::ids
