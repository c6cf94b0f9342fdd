/*
 * Reads JSON text front to back with a single cursor, pos_, and checks the grammar as it goes
 * instead of building a tree. token() consumes scalars but leaves an opening bracket standing;
 * enter() then takes the bracket and one unit of the nesting budget, and next_key() or
 * next_element() is called, with `first` set once, until it returns false at the closing bracket.
 * Strings come back as views of the text or, when they hold escapes, of the shared scratch_
 * buffer, so such a view lasts only until the next escaped string is read. The counting functions
 * look ahead to size a list and do not move the cursor.
 */
#include "json/text_reader.hpp"

#include "json/fast_text.hpp"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <string>

namespace qb::json {
namespace {

// The four characters JSON allows between tokens; isspace would also accept vertical tabs and form
// feeds.
bool blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// Takes an int so that -1, the mark for the end of the text, can be passed in and is simply not a
// digit.
bool digit(int c) { return c >= '0' && c <= '9'; }

Error msg(const char* m) { return Error{m, std::nullopt}; }

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes the shortest encoding: 0x20ac becomes the bytes e2 82 ac. Surrogates and values above
// 0x10ffff are not checked here; the string reader joins or refuses surrogates before it calls
// this.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

// Length of the well-formed UTF-8 sequence at `p` (lead byte >= 0x80), or 0.
std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end) {
  unsigned char c = p[0];
  std::size_t n;
  // Bounds for the second byte. Four lead bytes narrow them: e0 and f0 raise the lower one to
  // refuse overlong forms, ed lowers the upper one to keep surrogates out, and f4 lowers it to
  // stop at U+10FFFF.
  unsigned char lo = 0x80, hi = 0xbf;
  // c0 and c1 could only start overlong forms, so they end in the last branch together with stray
  // continuation bytes.
  if (c >= 0xc2 && c <= 0xdf) {
    n = 2;
  } else if (c >= 0xe0 && c <= 0xef) {
    n = 3;
    if (c == 0xe0) lo = 0xa0;
    if (c == 0xed) hi = 0x9f;  // no surrogates
  } else if (c >= 0xf0 && c <= 0xf4) {
    n = 4;
    if (c == 0xf0) lo = 0x90;
    if (c == 0xf4) hi = 0x8f;
  } else {
    return 0;
  }
  // Must come before the reads of p[1] and beyond: a sequence cut off by the end counts as
  // malformed.
  if (static_cast<std::size_t>(end - p) < n) return 0;
  if (p[1] < lo || p[1] > hi) return 0;
  for (std::size_t i = 2; i < n; ++i) {
    if (p[i] < 0x80 || p[i] > 0xbf) return 0;
  }
  return n;
}

// The scan's state over the bytes that matter to it: quotes, backslashes and brackets.
struct ElementScan {
  // `depth` is the nesting below the scanned array, 0 being directly inside it; `opened` counts
  // the brackets opened at depth 0, one for each element that is an array or object.
  std::size_t depth = 0, opened = 0;
  const char* escaped = nullptr;  // the byte after a backslash in a string
  bool in_string = false, done = false;

  // Takes one byte; bytes must arrive in text order.
  void at(const char* q) {
    // Comparing addresses means the mark needs no clearing, and it still holds when the escaped
    // byte is the first of the next block.
    if (q == escaped) return;
    const char c = *q;
    if (in_string) {
      if (c == '\\') escaped = q + 1;
      else if (c == '"') in_string = false;
      return;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{': bracket(true); break;
      case ']':
      case '}': bracket(false); break;
      default: break;
    }
  }
  // A block's brackets outside strings, as bit masks. While the block cannot close its way back
  // to the top (fewer closing brackets than the depth), none of them is at the top and they
  // change only the depth.
  void brackets(std::uint64_t opens, std::uint64_t closes) {
    // With depth 5, four opening and three closing brackets, the depth can never reach 0 inside
    // the block, whatever their order, so it goes straight to 6. At depth 3 the same block might
    // touch the top and has to be walked.
    const auto shut = static_cast<std::size_t>(std::popcount(closes));
    if (depth > shut) {
      depth = depth + static_cast<std::size_t>(std::popcount(opens)) - shut;
      return;
    }
    // `all & -all` isolates the lowest set bit, which is the earliest bracket, and `all &= all -
    // 1` clears it. Stopping at `done` keeps brackets after the array's end out of the count.
    for (std::uint64_t all = opens | closes; all && !done; all &= all - 1) bracket((opens & all & -all) != 0);
  }
  // A bracket outside strings, without branches: the bulk scan meets them in no order it can
  // predict.
  void bracket(bool open) {
    // Taken before depth changes: a closing bracket at the top is the array's own end, an opening
    // one there starts an element.
    const bool top = depth == 0;
    done |= !open & top;
    opened += open & top;
    // A closing bracket at the top leaves depth at 0; subtracting would wrap the unsigned value.
    depth = depth + open - (!open & !top);
  }
};

#ifdef __SSE2__
// The bytes of a 64-byte block equal to `want`, as a bit mask with byte i at bit i.
[[gnu::always_inline]] inline std::uint64_t bytes_equal(const __m128i (&v)[4], __m128i want) {
  const auto bits = [&](int k) {
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v[k], want))));
  };
  // Vector k covers bytes 16k to 16k+15, so its 16 bits move up by 16k.
  return bits(0) | bits(1) << 16 | bits(2) << 32 | bits(3) << 48;
}

// Bit i: the parity of the bits 0..i.
std::uint64_t running_parity(std::uint64_t x) {
  // Each step doubles the span of bits folded into every position: 2, 4, 8 and so on up to 64.
  // Quotes at bits 2 and 5 give ones at bits 2, 3 and 4, so the opening quote counts as inside and
  // the closing one as outside.
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  return x ^ x << 32;
}
#endif

// The elements that open a bracket from `p` up to the array's end or `end`; `closed` tells
// whether the array's end was met.
std::size_t count_opened(const char* p, const char* const end, bool* closed = nullptr) {
  // Depth starts at 0, so `p` must already be past the array's own '['; otherwise that bracket
  // would be counted as an element.
  ElementScan s;
#ifdef __SSE2__
  // 64 bytes at a time as bit masks: whether a byte stands inside a string is the running parity
  // of the quotes before it, so only the brackets outside strings are visited one by one. A block
  // with a backslash (or just after one) goes byte by byte.
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), open = _mm_set1_epi8('{'),
                close = _mm_set1_epi8('}'), lower = _mm_set1_epi8(0x20);
  // Only whole blocks are loaded, so no read goes past `end`.
  for (; end - p >= 64 && !s.done; p += 64) {
    __m128i v[4], folded[4];
    for (int k = 0; k < 4; ++k) {
      v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
      folded[k] = _mm_or_si128(v[k], lower);  // '[' and '{' alike, ']' and '}' alike
    }
    // The parity trick takes every quote as a real one, which an escaped quote would break. The
    // second test catches a string whose backslash was the last byte of the previous block.
    if (bytes_equal(v, backslash) || s.escaped == p) {
      for (const char* q = p; q < p + 64 && !s.done; ++q) s.at(q);
      continue;
    }
    // The parity assumes the block starts outside a string; when it starts inside one, every bit
    // is flipped.
    const std::uint64_t inside = running_parity(bytes_equal(v, quote)) ^ (s.in_string ? ~std::uint64_t{0} : 0);
    // Bit 63 is the state after the block's last byte and carries over to the next block.
    s.in_string = inside >> 63;
    s.brackets(bytes_equal(folded, open) & ~inside, bytes_equal(folded, close) & ~inside);
  }
#endif
  // Handles the tail of fewer than 64 bytes, or the whole range where SSE2 is not available.
  for (; p < end && !s.done; ++p) s.at(p);
  if (closed) *closed = s.done;
  return s.opened;
}

}  // namespace

Found Token::found() const {
  switch (kind) {
    case Kind::null: return Found::null();
    case Kind::boolean: return Found::boolean(b);
    case Kind::u64: return Found::unsigned_int(u);
    case Kind::i64: return Found::signed_int(i);
    case Kind::f64: return Found::floating(f);
    case Kind::string: return Found::string(s);
    case Kind::array_start: return Found::sequence();
    case Kind::object_start: return Found::map();
  }
  // Reached only by a kind outside the enumeration. Having no default case lets compilers warn
  // when a new kind is not handled above.
  return Found::null();
}

// Returns the next byte that is not blank without consuming it, or -1 at the end. The byte is read
// as unsigned, so 0xff comes back as 255 and cannot be mistaken for the end.
int TextReader::skip_blanks() {
  const char* const base = text_.data();
  const std::size_t n = text_.size();
  while (pos_ < n) {
    auto c = static_cast<unsigned char>(base[pos_]);
    if (!blank(c)) return c;
    ++pos_;
#ifdef __SSE2__
    // A line break of pretty text is followed by its indent: pass over the spaces in bulk.
    if (c == '\n') {
      const __m128i space = _mm_set1_epi8(' ');
      while (n - pos_ >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + pos_));
        // One bit per byte that is not a space. With six spaces before a quote the lowest set bit
        // is 6, and the cursor moves six bytes; the outer loop then judges the byte found there,
        // which may still be a tab or another line break.
        const auto other = static_cast<unsigned>(~_mm_movemask_epi8(_mm_cmpeq_epi8(v, space)) & 0xffff);
        if (other) {
          pos_ += static_cast<std::size_t>(__builtin_ctz(other));
          break;
        }
        pos_ += 16;
      }
    }
#endif
  }
  return -1;
}

// Lines and columns count from 1, and columns count bytes, not characters. In "{\n  x" offset 4
// has one line break before it and its line starts at offset 2, which gives {2, 3}. Each call
// scans the text from its start, so it belongs on error paths.
Position TextReader::position_of(std::size_t offset) const {
  if (text_.empty()) return Position{1, 0};
  // An offset at or past the end is pulled back to the last byte, so errors at the end of the text
  // point at something that exists.
  std::size_t o = std::min(offset, text_.size() - 1);
  auto head = text_.substr(0, o);
  auto lines = static_cast<std::uint32_t>(std::count(head.begin(), head.end(), '\n'));
  std::size_t line_start = head.rfind('\n');
  line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
  return Position{1 + lines, static_cast<std::uint32_t>(o - line_start + 1)};
}

// Replaces any position the error already had.
Error TextReader::at(std::size_t offset, Error e) const {
  e.position = position_of(offset);
  return e;
}

// Strings, literals and numbers are consumed, while for '[' and '{' the cursor stays on the
// bracket so that the caller decides whether to enter(). `start` is the token's first byte after
// any blanks.
Expected<Token> TextReader::token() {
  int c = peek();
  Token t;
  t.start = pos_;
  switch (c) {
    case -1: return unexpected(here(msg("EOF while parsing a value")));
    case '"': {
      ++pos_;
      auto s = read_string_body(t.start);
      if (!s) return unexpected(std::move(s.error()));
      t.kind = Token::Kind::string;
      t.s = *s;
      return t;
    }
    case '[': t.kind = Token::Kind::array_start; return t;
    case '{': t.kind = Token::Kind::object_start; return t;
    case 't':
    case 'f': {
      bool v = c == 't';
      if (auto r = read_literal(v ? "true" : "false", t.start); !r) return unexpected(std::move(r.error()));
      t.kind = Token::Kind::boolean;
      t.b = v;
      return t;
    }
    case 'n':
      if (auto r = read_literal("null", t.start); !r) return unexpected(std::move(r.error()));
      // The kind is not set here; a null relies on the one a fresh Token starts with.
      return t;
    default:
      if (c == '-' || digit(c)) return read_number(t.start);
      return unexpected(here(msg("expected value")));
  }
}

// Stops at the first byte that differs, so the error points there and not at the word's start.
// What follows the word is not looked at: in "nullx" the x is left for the next step to refuse.
Expected<void> TextReader::read_literal(std::string_view word, std::size_t start) {
  pos_ = start;
  for (char w : word) {
    if (pos_ >= text_.size()) return unexpected(here(msg("EOF while parsing a value")));
    if (text_[pos_] != w) return unexpected(here(msg("expected ident")));
    ++pos_;
  }
  return {};
}

// Checks the JSON grammar by hand before converting, since std::from_chars alone would accept
// forms such as "01" or "1.". Integers that fit keep their exact value as u64 or i64; the rest
// become doubles.
Expected<Token> TextReader::read_number(std::size_t start) {
  const std::size_t n = text_.size();
  auto at_pos = [&](std::size_t p) -> int { return p < n ? static_cast<unsigned char>(text_[p]) : -1; };
  Token t;
  t.start = start;
  pos_ = start;
  bool negative = at_pos(pos_) == '-';
  if (negative) ++pos_;
  // Whole part, accumulated while it fits.
  std::uint64_t mag = 0;
  bool overflow = false;
  int c = at_pos(pos_);
  if (c == '0') {
    ++pos_;
    if (digit(at_pos(pos_))) return unexpected(here(msg("invalid number")));
  } else if (digit(c)) {
    while (digit(c = at_pos(pos_))) {
      auto d = static_cast<std::uint64_t>(c - '0');
      // Tests before multiplying, so mag never wraps. At mag 1844674407370955161 a further 5 still
      // fits and gives UINT64_MAX, while a 6 sets the flag. The loop runs on to find the number's
      // end.
      if (mag > (UINT64_MAX - d) / 10) overflow = true;
      else mag = mag * 10 + d;
      ++pos_;
    }
  } else {
    return unexpected(here(msg("invalid number")));
  }
  bool is_float = false;
  // Requires at least one digit after a point, an exponent letter or its sign: "1." at the end of
  // the text reports the end, "1.x" an invalid number.
  auto need_digit = [&]() -> Expected<void> {
    if (digit(at_pos(pos_))) return {};
    return unexpected(here(msg(pos_ >= n ? "EOF while parsing a value" : "invalid number")));
  };
  if (at_pos(pos_) == '.') {
    is_float = true;
    ++pos_;
    if (auto r = need_digit(); !r) return unexpected(std::move(r.error()));
    while (digit(at_pos(pos_))) ++pos_;
  }
  c = at_pos(pos_);
  if (c == 'e' || c == 'E') {
    is_float = true;
    ++pos_;
    c = at_pos(pos_);
    if (c == '+' || c == '-') ++pos_;
    if (auto r = need_digit(); !r) return unexpected(std::move(r.error()));
    while (digit(at_pos(pos_))) ++pos_;
  }
  if (!is_float && !overflow) {
    if (!negative) {
      t.kind = Token::Kind::u64;
      t.u = mag;
      return t;
    }
    // Zero is left out because an integer cannot hold -0. The limit is 2^63, one more than the
    // largest positive i64, as the negative range reaches one further.
    if (mag != 0 && mag <= (std::uint64_t{1} << 63)) {
      t.kind = Token::Kind::i64;
      // Subtracting in unsigned arithmetic keeps 2^63 well defined: it wraps to the bits of the
      // smallest i64, where negating a signed value would overflow.
      t.i = static_cast<std::int64_t>(0 - mag);
      return t;
    }
  }
  // Fractions, exponents, -0 and integers beyond 64 bits are doubles.
  const char* first = text_.data() + start;
  const char* last = text_.data() + pos_;
  double d = 0;
  auto res = std::from_chars(first, last, d);
  // from_chars leaves `d` untouched here and does not tell too large from too small.
  if (res.ec == std::errc::result_out_of_range) {
    // Decide between overflow and underflow from the decimal magnitude of the literal.
    std::string_view lit(first, last - first);
    std::size_t e_at = lit.find_first_of("eE");
    long long exp10 = 0;
    if (e_at != std::string_view::npos) {
      std::string_view es = lit.substr(e_at + 1);
      bool eneg = !es.empty() && es[0] == '-';
      if (!es.empty() && (es[0] == '-' || es[0] == '+')) es.remove_prefix(1);
      // Capped at 100000000 so that an exponent of any length cannot overflow the sum.
      for (char ch : es) exp10 = std::min<long long>(exp10 * 10 + (ch - '0'), 100000000);
      if (eneg) exp10 = -exp10;
    }
    std::string_view mant =
        lit.substr(negative ? 1 : 0, (e_at == std::string_view::npos ? lit.size() : e_at) - (negative ? 1 : 0));
    std::size_t dot = mant.find('.');
    std::string_view whole = mant.substr(0, dot);
    long long lead = 0;
    std::size_t nz = whole.find_first_not_of('0');
    if (nz != std::string_view::npos) {
      // `lead` is the power of ten of the first nonzero digit: 3 for 1234, and -3 for 0.001, where
      // two zeros follow the point.
      lead = static_cast<long long>(whole.size() - nz) - 1;
    } else if (dot != std::string_view::npos) {
      std::string_view frac = mant.substr(dot + 1);
      std::size_t fnz = frac.find_first_not_of('0');
      // A mantissa of zeros gets a value low enough to cancel even the largest capped exponent.
      lead = fnz == std::string_view::npos ? -100000000 : -static_cast<long long>(fnz) - 1;
    } else {
      lead = -100000000;
    }
    // Only the sign matters, as out-of-range results lie far from 1: 1e400 sums to 400 and is
    // refused, while 1e-400 sums to -400 and becomes zero with its sign kept.
    if (lead + exp10 > 0) return unexpected(here(msg("number out of range")));
    d = negative ? -0.0 : 0.0;
  } else if (res.ec != std::errc() || res.ptr != last) {
    return unexpected(here(msg("invalid number")));
  }
  t.kind = Token::Kind::f64;
  t.f = d;
  return t;
}

// Expects the cursor just past the opening quote and leaves it just past the closing one. A string
// without escapes is returned as a view of the text with no copy; the first backslash switches to
// building it in scratch_.
Expected<std::string_view> TextReader::read_string_body(std::size_t quote) {
  (void)quote;
  const auto* base = reinterpret_cast<const unsigned char*>(text_.data());
  const std::size_t n = text_.size();
  std::size_t begin = pos_;
  bool copied = false;
  for (;;) {
    // Start of the stretch not yet copied; it is appended to scratch_ once its end is known.
    std::size_t run = pos_;
    pos_ = plain_run_end(base, pos_, n);
    if (pos_ >= n) {
      return unexpected(here(msg("EOF while parsing a string")));
    }
    unsigned char c = base[pos_];
    if (c == '"') {
      if (!copied) {
        auto s = text_.substr(begin, pos_ - begin);
        ++pos_;
        return s;
      }
      scratch_.append(text_.data() + run, pos_ - run);
      ++pos_;
      return std::string_view(scratch_);
    }
    if (c >= 0x80) {
      std::size_t len = utf8_sequence(base + pos_, base + n);
      if (len == 0) return unexpected(here(msg("invalid unicode code point")));
      pos_ += len;
      // Before the first escape nothing needs copying, because the stretch from `begin` already
      // covers these bytes.
      if (copied) scratch_.append(text_.data() + run, pos_ - run);
      continue;
    }
    if (c < 0x20) {
      return unexpected(here(msg("control character (\\u0000-\\u001F) found while parsing a string")));
    }
    // A backslash: from here on the text is unescaped into the scratch buffer.
    if (!copied) {
      // Takes over everything read so far and overwrites the previous escaped string, which ends
      // the life of any view of it.
      scratch_.assign(text_.data() + begin, pos_ - begin);
      copied = true;
    } else {
      scratch_.append(text_.data() + run, pos_ - run);
    }
    ++pos_;
    if (pos_ >= n) return unexpected(here(msg("EOF while parsing a string")));
    char e = text_[pos_++];
    switch (e) {
      case '"': scratch_ += '"'; break;
      case '\\': scratch_ += '\\'; break;
      case '/': scratch_ += '/'; break;
      case 'b': scratch_ += '\b'; break;
      case 'f': scratch_ += '\f'; break;
      case 'n': scratch_ += '\n'; break;
      case 'r': scratch_ += '\r'; break;
      case 't': scratch_ += '\t'; break;
      case 'u': {
        auto hex4 = [&]() -> Expected<std::uint32_t> {
          std::uint32_t v = 0;
          for (int k = 0; k < 4; ++k) {
            if (pos_ >= n) return unexpected(here(msg("EOF while parsing a string")));
            int h = hex_value(base[pos_]);
            if (h < 0) return unexpected(here(msg("invalid escape")));
            v = v * 16 + static_cast<std::uint32_t>(h);
            ++pos_;
          }
          return v;
        };
        auto cp = hex4();
        if (!cp) return unexpected(std::move(cp.error()));
        std::uint32_t code = *cp;
        // A low surrogate is valid only as the second half of a pair, which is read further down.
        if (code >= 0xdc00 && code <= 0xdfff) {
          return unexpected(here(msg("lone leading surrogate in hex escape")));
        }
        if (code >= 0xd800 && code <= 0xdbff) {
          // The length test comes first so that neither byte is read past the end.
          if (pos_ + 1 >= n || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
            return unexpected(here(msg("unexpected end of hex escape")));
          }
          pos_ += 2;
          auto low = hex4();
          if (!low) return unexpected(std::move(low.error()));
          if (*low < 0xdc00 || *low > 0xdfff) return unexpected(here(msg("lone leading surrogate in hex escape")));
          code = 0x10000 + ((code - 0xd800) << 10) + (*low - 0xdc00);
        }
        append_utf8(scratch_, code);
        break;
      }
      // The cursor has already passed the escape letter; stepping back makes the error point at
      // it.
      default: --pos_; return unexpected(here(msg("invalid escape")));
    }
  }
}

// `body` is the string's first byte and p_ the place where scanning stopped; what lies between is
// not checked again by the loop. Each round passes one multi-byte sequence and the plain run
// behind it, and succeeds at a closing quote. Everything else is left to the full string reader.
bool FastText::careful_string(const char* body, std::string_view& out) {
  // Well-formed UTF-8 without escapes (a card's emoji) still reads as a view of the text.
  const auto* bytes = reinterpret_cast<const unsigned char*>(base_);
  const auto size = static_cast<std::size_t>(end_ - base_);
  for (std::size_t at = static_cast<std::size_t>(p_ - base_); at < size && bytes[at] >= 0x80;) {
    const std::size_t n = utf8_sequence(bytes + at, bytes + size);
    if (n == 0) break;
    at = plain_run_end(bytes, at + n, size);
    if (at < size && bytes[at] == '"') {
      out = std::string_view(body, static_cast<std::size_t>(base_ + at - body));
      p_ = base_ + at + 1;
      return true;
    }
  }
  // Starts again from the body, as an unescaped copy has to hold the whole string.
  r_.pos_ = static_cast<std::size_t>(body - base_);
  auto s = r_.read_string_body(r_.pos_ - 1);
  // The error itself is dropped and p_ stays where it was; the caller learns only that the read
  // failed.
  if (!s) return false;
  out = *s;
  p_ = base_ + r_.pos_;
  return true;
}

Expected<std::string_view> TextReader::string(std::string_view expected) {
  if (peek() == '"') {
    std::size_t q = pos_++;
    return read_string_body(q);
  }
  // Not a string: the value is read as a token only so that the error can name what was found.
  // Malformed input reports its own error instead.
  auto t = token();
  if (!t) return unexpected(std::move(t.error()));
  // A bracket is reported where it stands; a scalar has been consumed by now, so its error comes
  // from the cursor behind it.
  if (t->kind == Token::Kind::array_start || t->kind == Token::Kind::object_start) {
    return unexpected(at(t->start, invalid_type(t->found(), expected)));
  }
  return unexpected(here(invalid_type(t->found(), expected)));
}

// The caller must know that a bracket comes next, as the byte is passed without a look. With a
// budget of 3, two nested levels open and the third is refused.
Expected<void> TextReader::enter() {
  peek();
  if (budget_ <= 1) return unexpected(here(msg("recursion limit exceeded")));
  --budget_;
  ++pos_;
  return {};
}

// On true the cursor is behind the colon, ready for the value; on false the closing brace has been
// consumed. `key` may be a view of scratch_, so it must be used or copied before another string is
// read.
Expected<bool> TextReader::next_key(bool first, std::string_view& key) {
  int c = peek();
  if (c == '}') {
    ++pos_;
    return false;
  }
  if (!first) {
    if (c == ',') {
      ++pos_;
      c = peek();
      if (c == '}') return unexpected(here(msg("trailing comma")));
      if (c < 0) return unexpected(here(msg("EOF while parsing a value")));
    } else if (c < 0) {
      return unexpected(here(msg("EOF while parsing an object")));
    } else {
      return unexpected(here(msg("expected `,` or `}`")));
    }
  } else if (c < 0) {
    return unexpected(here(msg("EOF while parsing an object")));
  }
  if (c != '"') return unexpected(here(msg("key must be a string")));
  std::size_t q = pos_++;
  auto k = read_string_body(q);
  if (!k) return unexpected(std::move(k.error()));
  key = *k;
  c = peek();
  // The place after the key and any blanks, normally the colon; duplicate-key errors point here
  // even though the cursor has moved on.
  after_key_ = pos_;
  if (c == ':') {
    ++pos_;
    return true;
  }
  return unexpected(here(msg(c < 0 ? "EOF while parsing an object" : "expected `:`")));
}

Expected<bool> TextReader::next_element(bool first) {
  int c = peek();
  if (c == ']') {
    ++pos_;
    return false;
  }
  if (c < 0) return unexpected(here(msg("EOF while parsing a list")));
  // A first element needs no comma. For "[,1]" this returns true, and reading the element then
  // fails on the comma.
  if (first) return true;
  if (c != ',') return unexpected(here(msg("expected `,` or `]`")));
  ++pos_;
  c = peek();
  if (c == ']') return unexpected(here(msg("trailing comma")));
  if (c < 0) return unexpected(here(msg("EOF while parsing a value")));
  return true;
}

// For a caller that has read all the elements it wants. Stopping after the 1 in "[1,2]" finds a
// comma with more behind it, hence "trailing characters", while "[1,]" is a trailing comma.
Expected<void> TextReader::end_array() {
  int c = peek();
  if (c == ']') {
    ++pos_;
    return {};
  }
  if (c < 0) return unexpected(here(msg("EOF while parsing a list")));
  if (c == ',') {
    ++pos_;
    if (peek() == ']') return unexpected(here(msg("trailing comma")));
  }
  return unexpected(here(msg("trailing characters")));
}

// Checks the skipped text as strictly as if it were read.
Expected<void> TextReader::skip_value() {
  // One byte per open container ('[' or '{'): depth costs heap, never stack.
  std::string open;
  for (;;) {
    auto t = token();
    if (!t) return unexpected(std::move(t.error()));
    bool first = false;
    if (t->kind == Token::Kind::array_start || t->kind == Token::Kind::object_start) {
      open.push_back(t->kind == Token::Kind::array_start ? '[' : '{');
      // Steps over the bracket directly instead of calling enter(), so skipped nesting uses none
      // of the budget.
      ++pos_;
      first = true;
    }
    // A value has just ended or a container has just opened: step the innermost container. If it
    // closes, it is itself a finished value of its parent, so the loop goes round again with
    // `first` false.
    for (;;) {
      if (open.empty()) return {};
      Expected<bool> more = false;
      if (open.back() == '[') {
        more = next_element(first);
      } else {
        std::string_view key;
        more = next_key(first, key);
      }
      if (!more) return unexpected(std::move(more.error()));
      first = false;
      if (*more) break;
      open.pop_back();
    }
  }
}

// The cursor must be past the list's '['. The scan runs to the list's end, so its cost grows with
// the list's length.
std::size_t TextReader::count_elements() const {
  // Elements that open a bracket: a list of records holds nothing else that reads, and text
  // without brackets (",,,,") asks for no room.
  return count_opened(text_.data() + pos_, text_.data() + text_.size());
}

std::size_t TextReader::guess_elements() const {
  // The elements opened in the first 64 KiB, scaled to the rest of the text, a quarter to spare.
  constexpr std::size_t kWindow = 64 * 1024;
  const char* const begin = text_.data() + pos_;
  const std::size_t rest = text_.size() - pos_;
  bool closed = false;
  const std::size_t seen = count_opened(begin, begin + std::min(rest, kWindow), &closed);
  // The count is exact when the list ended inside the window or the window held all the text.
  if (closed || rest <= kWindow) return seen;
  // Multiplying before dividing keeps small counts from rounding to nothing. With 100 elements
  // seen and 640 KiB left: 100 + 900 * 5 / 4 + 16 = 1241.
  return seen + seen * (rest - kWindow) / kWindow * 5 / 4 + 16;
}

// Call after the outermost value: only blanks may follow it.
Expected<void> TextReader::finish() {
  if (peek() >= 0) return unexpected(here(msg("trailing characters")));
  return {};
}

}  // namespace qb::json
