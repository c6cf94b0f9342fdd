/*
 * UTF-8 helpers on top of ICU, plus byte-wise ASCII ones that need no Unicode data. Counting,
 * cutting, trimming and repairing all step through `next_scalar`, so they agree on how malformed
 * bytes divide. ICU's offsets are 32-bit, so texts passed to the Unicode helpers must be shorter
 * than 2 GiB.
 */
#include "text/text.hpp"

#include <cstring>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace qb::text {

// Needs `i` below the size. A malformed sequence advances by one byte only, whatever ICU consumed,
// so a cut-off E2 82 gives two U+FFFD and callers' loops still move forward.
char32_t next_scalar(std::string_view s, std::size_t& i) {
  UChar32 c;
  int32_t idx = static_cast<int32_t>(i);
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), idx, static_cast<int32_t>(s.size()), c);
  if (c < 0) {
    i += 1;
    return 0xFFFD;
  }
  i = static_cast<std::size_t>(idx);
  return static_cast<char32_t>(c);
}

void append_utf8(std::string& out, char32_t c) {
  char buf[4];
  int32_t len = 0;
  UBool err = false;
  U8_APPEND(reinterpret_cast<uint8_t*>(buf), len, 4, static_cast<UChar32>(c), err);
  // A surrogate or a value above U+10FFFF sets `err`, and `out` is left as it was.
  if (!err) out.append(buf, static_cast<std::size_t>(len));
}

namespace {
// The root locale keeps the result independent of the user's language. The length may change: "ß"
// in upper case is "SS".
std::string map_case(std::string_view s, bool upper) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  if (upper) u.toUpper(icu::Locale::getRoot());
  else u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}
}  // namespace

std::string to_lower(std::string_view s) { return map_case(s, false); }

// `lowered` must already be in lower case, as only `s` is mapped. Comparing piece by piece avoids
// building a lowered copy in the usual case.
bool lower_case_equals(std::string_view s, std::string_view lowered) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  const auto size = static_cast<int32_t>(s.size());
  std::size_t j = 0;
  for (int32_t i = 0; i < size;) {
    if (bytes[i] < 0x80) {
      const char c = static_cast<char>(bytes[i] >= 'A' && bytes[i] <= 'Z' ? bytes[i] + 32 : bytes[i]);
      if (j >= lowered.size() || lowered[j] != c) return false;
      ++i, ++j;
      continue;
    }
    UChar32 c;
    U8_NEXT(bytes, i, size, c);
    // Root-locale lower-casing maps one code point at a time except for these two (U+0130 gains
    // a combining dot, a capital sigma depends on its neighbours), and ICU replaces bad bytes
    // its own way: those texts are compared whole.
    if (c < 0 || c == 0x130 || c == 0x3A3) return to_lower(s) == lowered;
    uint8_t buf[4];
    int32_t len = 0;
    UBool err = false;
    U8_APPEND(buf, len, 4, u_tolower(c), err);
    // `j` never passes the end of `lowered`, so the unsigned subtraction cannot wrap.
    if (err || lowered.size() - j < static_cast<std::size_t>(len) ||
        std::memcmp(lowered.data() + j, buf, static_cast<std::size_t>(len)) != 0)
      return false;
    j += static_cast<std::size_t>(len);
  }
  // Text left over in `lowered` means no match: "AB" against "abc" ends with `j` at 2 of 3.
  return j == lowered.size();
}
std::string to_upper(std::string_view s) { return map_case(s, true); }

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }
bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }
bool is_numeric(char32_t c) {
  auto t = u_charType(static_cast<UChar32>(c));
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

std::string trim(std::string_view s) {
  std::size_t start = 0, end = s.size();
  std::size_t i = 0;
  // Leading.
  while (i < s.size()) {
    std::size_t before = i;
    char32_t c = next_scalar(s, i);
    if (!is_white_space(c)) {
      start = before;
      break;
    }
    // For text that is all white space this carries `start` to the end, so the result is empty.
    start = i;
  }
  // Trailing: walk forward remembering the end of the last non-space scalar.
  end = start;
  i = start;
  while (i < s.size()) {
    char32_t c = next_scalar(s, i);
    // Inner spaces survive because a later non-space moves `end` again: " a b " ends with `start`
    // 1 and `end` 4, giving "a b".
    if (!is_white_space(c)) end = i;
  }
  return std::string(s.substr(start, end - start));
}

std::size_t code_points(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) next_scalar(s, i);
  return n;
}

// Cuts only between scalars; an `n` beyond the count returns the whole text.
std::string first_scalars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) next_scalar(s, i);
  return std::string(s.substr(0, i));
}

// Bytes outside A to Z pass unchanged, so multi-byte UTF-8 stays intact.
static char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  return true;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = lower_ascii(c);
  return out;
}

std::string lossy_utf8(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  for (std::size_t i = 0; i < s.size();) append_utf8(out, next_scalar(s, i));
  return out;
}

// Calls ICU directly because `next_scalar` returns U+FFFD both for a bad byte and for a genuine
// U+FFFD in the text.
bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    UChar32 c;
    int32_t idx = static_cast<int32_t>(i);
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), idx, static_cast<int32_t>(s.size()), c);
    if (c < 0) return false;
    i = static_cast<std::size_t>(idx);
  }
  return true;
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Takes one item off the front of `list`; the result is a view into the same text. "a,,b" yields
// an empty middle item, while "a," leaves `list` empty after "a", so a caller that stops on an
// empty list sees no last empty item.
std::string_view next_list_item(std::string_view& list) {
  const std::size_t comma = list.find(',');
  const std::string_view item = list.substr(0, comma);
  list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  return trim_blanks(item);
}

}  // namespace qb::text
