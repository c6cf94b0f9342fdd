#pragma once
// The quick pass over JSON text that the record readers try first on each record of a list: the
// usual shape only (objects, keys without escapes, tags first, words as strings, plain numbers),
// no positions and no error texts. Whatever it is not sure of it declines, and the careful reader
// (text_reader.hpp) reads that record again from its start, so every accepted text reads alike
// and every refusal keeps its message and position. Used by record.hpp.

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>

#include "json/text_reader.hpp"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace qb::json {

static_assert(std::endian::native == std::endian::little, "the eight-byte scans read the lowest address first");

// A key as the quick pass looks for it: its quoted text and colon as up to three eight-byte
// words with the masks of the bytes they hold (no words for a key too long for them).
struct KeyPattern {
  std::string_view key;
  std::uint64_t word[3] = {};
  std::uint64_t mask[3] = {};
  std::size_t length = 0;

  constexpr explicit KeyPattern(std::string_view k) : key(k) {
    const std::size_t n = k.size() + 3;
    if (n > 24) return;
    for (std::size_t i = 0; i < n; ++i) {
      const char c = i == 0 || i == n - 2 ? '"' : i == n - 1 ? ':' : k[i - 1];
      word[i / 8] |= std::uint64_t{static_cast<unsigned char>(c)} << (8 * (i % 8));
      mask[i / 8] |= std::uint64_t{0xff} << (8 * (i % 8));
    }
    length = n;
  }
};

// Equal texts, compared in line: the words and keys compared here are a few bytes long.
constexpr bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// The offset of the first byte at or after `pos` (of `n`) that ends a plain run of a string
// body: a quote, a backslash, a control byte or one above ASCII. Shared with the careful reader.
inline std::size_t plain_run_end(const unsigned char* base, std::size_t pos, std::size_t n) {
#ifdef __SSE2__
  // 16 bytes at a time; as signed bytes, those of 0x80 and above are below 0x20 too.
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), control = _mm_set1_epi8(0x20);
  for (; n - pos >= 16; pos += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + pos));
    const __m128i stops =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), _mm_cmplt_epi8(v, control));
    if (const auto bits = static_cast<unsigned>(_mm_movemask_epi8(stops))) return pos + __builtin_ctz(bits);
  }
#endif
  for (; pos < n; ++pos) {
    const unsigned char c = base[pos];
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
  }
  return pos;
}

class FastText {
 public:
  // Containers the quick pass enters at most; deeper text is left to the careful reader, so the
  // nesting budget can never run out inside a quick pass.
  static constexpr int kDepth = 24;
  static_assert(sizeof(TextReader::indents_) == kDepth);

  explicit FastText(TextReader& r) : r_(r), base_(r.text_.data()), p_(base_ + r.pos_), end_(base_ + r.text_.size()) {}

  // Whether the reader has budget left for every level the quick pass may enter.
  bool usable() const { return r_.budget_ > kDepth; }
  // Moves the reader past what the quick pass read.
  void commit() { r_.pos_ = static_cast<std::size_t>(p_ - base_); }

  // The next non-blank byte, not consumed; -1 at the end.
  [[gnu::always_inline]] int peek() {
    if (p_<end_&& static_cast<unsigned char>(*p_)> ' ') return static_cast<unsigned char>(*p_);
    // The one space after a key's colon in pretty text.
    if (end_ - p_ >= 2 && *p_ == ' ' && static_cast<unsigned char>(p_[1]) > ' ')
      return static_cast<unsigned char>(*++p_);
    return skip_blanks();
  }
  bool consume(char c) {
    if (peek() != static_cast<unsigned char>(c)) return false;
    ++p_;
    return true;
  }
  // Consumes a container's opening bracket, and the line break after it in pretty text.
  bool enter(char open) {
    if (!consume(open) || ++depth_ >= kDepth) return false;
    line_break();
    return true;
  }
  // After a member or element: true and consumed on ',', false and consumed on `close`; anything
  // else declines through `bad`.
  bool more(char close, bool& bad) {
    const int c = peek();
    if (c == ',') {
      ++p_;
      // Pretty text's line break before the next member, passed here where it is met.
      line_break();
      return true;
    }
    if (c == static_cast<unsigned char>(close)) {
      ++p_;
      --depth_;
      return false;
    }
    bad = true;
    return false;
  }
  // Consumes `close` when it is next (an empty container).
  bool empty(char close) {
    if (peek() != static_cast<unsigned char>(close)) return false;
    ++p_;
    --depth_;
    return true;
  }

  // "null", "true", "false": the word's bytes, as the careful reader checks them; compared at a
  // size known here, so without a call.
  template <std::size_t N>
  [[gnu::always_inline]] bool word(const char (&w)[N]) {
    constexpr std::size_t n = N - 1;
    if (peek() < 0 || static_cast<std::size_t>(end_ - p_) < n || std::memcmp(p_, w, n) != 0) return false;
    p_ += n;
    return true;
  }
  bool boolean(bool& out) {
    const int c = peek();
    if (c == 't') return out = true, word("true");
    if (c == 'f') return out = false, word("false");
    return false;
  }

  // A member's key and its colon; only keys of plain ASCII without escapes (a table key never
  // needs more).
  bool key(std::string_view& k) {
    if (peek() != '"') return false;
    const char* const s = ++p_;
    while (p_ < end_ && plain(static_cast<unsigned char>(*p_))) ++p_;
    if (p_ >= end_ || *p_ != '"') return false;
    k = std::string_view(s, static_cast<std::size_t>(p_ - s));
    ++p_;
    return consume(':');
  }

  // A string; one with escapes or bytes above ASCII goes through the careful string reader,
  // which decodes and checks it (the view then lives until the next string).
  bool string(std::string_view& out) {
    if (peek() != '"') return false;
    const char* const s = ++p_;
    p_ = plain_run(p_);
    if (p_ < end_ && *p_ == '"') {
      out = std::string_view(s, static_cast<std::size_t>(p_ - s));
      ++p_;
      return true;
    }
    return careful_string(s, out);
  }

  // A string read into `slot`, written straight into its room (assign's general replace weighs
  // on short strings).
  bool string_into(std::string& slot) {
    std::string_view s;
    if (!string(s)) return false;
    slot.resize_and_overwrite(s.size(), [s](char* d, std::size_t) {
      std::memcpy(d, s.data(), s.size());
      return s.size();
    });
    return true;
  }

  // The member key of `k` and its colon when they stand next, side by side, as the writers put
  // them; nothing is consumed otherwise.
  [[gnu::always_inline]] bool key_is(const KeyPattern& k) {
    peek();
    if (end_ - p_ > 24 && k.length) {
      if ((((load8(p_) ^ k.word[0]) & k.mask[0]) | ((load8(p_ + 8) ^ k.word[1]) & k.mask[1]) |
           ((load8(p_ + 16) ^ k.word[2]) & k.mask[2])) != 0)
        return false;
      p_ += k.length;
      if (*p_ == ' ') [[likely]]
        ++p_;  // the space pretty text puts before the value
      return true;
    }
    const std::size_t n = k.key.size();
    if (static_cast<std::size_t>(end_ - p_) < n + 3 || p_[0] != '"' || p_[n + 1] != '"' || p_[n + 2] != ':' ||
        std::memcmp(p_ + 1, k.key.data(), n) != 0)
      return false;
    p_ += n + 3;
    return true;
  }

  // A number: integers of up to 19 digits as unsigned or (negative) signed, fractions and
  // exponents as doubles; the rest is declined.
  template <class N>
  bool number(N& n) {
    const int first = peek();
    const char* const s = p_;
    const bool negative = first == '-';
    if (negative) ++p_;
    if (p_ >= end_ || !digit(*p_)) return false;
    std::uint64_t mag = 0;
    int digits = 0;
    if (*p_ == '0') {
      ++p_;
      if (p_ < end_ && digit(*p_)) return false;
    } else {
      const char* const whole = p_;
      while (p_ < end_ && digit(*p_)) mag = mag * 10 + static_cast<std::uint64_t>(*p_++ - '0');
      digits = static_cast<int>(p_ - whole);
      if (digits > 19) return false;
    }
    if (p_ < end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return fraction(n, s, negative, mag, digits);
    if (!negative) {
      n.cls = N::Class::u64;
      n.u = mag;
      return true;
    }
    // -0 is a double and beyond -2^63 a double too: both are rare enough to leave.
    if (mag == 0 || mag > (std::uint64_t{1} << 63)) return false;
    n.cls = N::Class::i64;
    n.i = static_cast<std::int64_t>(0 - mag);
    return true;
  }

 private:
  static bool digit(char c) { return c >= '0' && c <= '9'; }
  // A byte that needs no second look inside a key or string.
  static bool plain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

  // The rest of a number at '.', 'e' or 'E', after `digits` whole digits of value `mag`.
  template <class N>
  bool fraction(N& n, const char* s, bool negative, std::uint64_t mag, int digits) {
    int scale = 0;  // the power of ten of the last digit kept in `mag`
    if (*p_ == '.') {
      ++p_;
      if (p_ >= end_ || !digit(*p_)) return false;
      for (; p_ < end_ && digit(*p_); ++p_) {
        if (++digits <= 19) mag = mag * 10 + static_cast<std::uint64_t>(*p_ - '0'), --scale;
      }
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      const bool down = p_ < end_ && *p_ == '-';
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ >= end_ || !digit(*p_)) return false;
      int e = 0;
      for (; p_ < end_ && digit(*p_); ++p_) e = e < 10000 ? e * 10 + (*p_ - '0') : e;
      scale += down ? -e : e;
    }
    double d;
    // Digits and power of ten both exact as doubles: one multiplication or division rounds once,
    // to the same nearest double that std::from_chars gives.
    static constexpr double kTens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    if (digits <= 19 && mag <= (std::uint64_t{1} << 53) && scale >= -22 && scale <= 22) {
      d = static_cast<double>(mag);
      d = scale < 0 ? d / kTens[-scale] : d * kTens[scale];
      if (negative) d = -d;
    } else {
      const auto r = std::from_chars(s, p_, d);
      if (r.ec != std::errc() || r.ptr != p_) return false;
    }
    n.cls = N::Class::f64;
    n.f = d;
    return true;
  }

  static std::uint64_t load8(const char* p) {
    std::uint64_t x;
    std::memcpy(&x, p, 8);
    return x;
  }

  const char* plain_run(const char* p) const {
    const auto* bytes = reinterpret_cast<const unsigned char*>(base_);
    return base_ + plain_run_end(bytes, static_cast<std::size_t>(p - base_), static_cast<std::size_t>(end_ - base_));
  }

  // Pretty text: at a line break and an indent of up to 16 spaces, the byte after them, found
  // with no loop; null for anything else. `x` and `y` are the sixteen bytes after the break, each
  // XORed with spaces.
  const char* indent_end(std::uint64_t x, std::uint64_t y) const {
    const char* q = p_ + 1;
    if (!x) x = y, q += 8;
    if (!x) return nullptr;
    q += __builtin_ctzll(x) >> 3;
    return static_cast<unsigned char>(*q) > ' ' ? q : nullptr;
  }
  static constexpr std::uint64_t kSpaces = 0x2020202020202020ULL;

  // The same, consumed up to that byte, which it gives (0 for anything else). The members of one
  // container share their indent: the one last met at this depth is tried first, so that where
  // the next key starts is known before the spaces are counted (the check then only confirms it).
  [[gnu::always_inline]] int line_break() {
    if (end_ - p_ < 17 || *p_ != '\n') return 0;
    const std::uint64_t x = load8(p_ + 1) ^ kSpaces, y = load8(p_ + 9) ^ kSpaces;
    std::uint8_t& step = r_.indents_[depth_];
    if (const std::size_t k = step; k != 0 && static_cast<unsigned char>(p_[k]) > ' ' &&
                                    (k == 1 || (k <= 9 ? x << (8 * (9 - k)) : x | y << (8 * (17 - k))) == 0)) {
      p_ += k;
      return static_cast<unsigned char>(*p_);
    }
    const char* const q = indent_end(x, y);
    if (!q) return 0;
    step = static_cast<std::uint8_t>(q - p_);
    p_ = q;
    return static_cast<unsigned char>(*q);
  }

  int skip_blanks() {
    // A line break before a closing bracket: its indent is not its members', so it is not kept.
    if (end_ - p_ >= 17 && *p_ == '\n') {
      if (const char* const q = indent_end(load8(p_ + 1) ^ kSpaces, load8(p_ + 9) ^ kSpaces)) {
        p_ = q;
        return static_cast<unsigned char>(*q);
      }
    }
    while (p_ < end_) {
      const auto c = static_cast<unsigned char>(*p_);
      if (c == ' ' && end_ - p_ >= 8) {
        // The indent of pretty text, eight spaces at a time.
        const std::uint64_t x = load8(p_) ^ kSpaces;
        p_ += x ? __builtin_ctzll(x) >> 3 : 8;
        continue;
      }
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
      ++p_;
    }
    return -1;
  }

  bool careful_string(const char* body, std::string_view& out);

  TextReader& r_;
  const char* const base_;
  const char* p_;
  const char* const end_;
  int depth_ = 0;
};

}  // namespace qb::json
