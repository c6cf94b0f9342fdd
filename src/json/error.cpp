/*
 * Builds the messages of JSON reading errors and renders them, either in full or with quoted input
 * hidden. A template such as invalid_type takes the found part from Found::describe, which hands
 * strings to describe_string and floats to describe_float, then adds the expected part; the
 * position is still unset at that point. log_text works by searching the finished message for that
 * same wording, so the phrases and escapes written here and the patterns it looks for must change
 * together.
 */
#include "json/error.hpp"

#include <charconv>

#include "json/float_text.hpp"
#include "json/value.hpp"

namespace qb::json {

std::string Error::text() const {
  if (!position) return message;
  return message + " at line " + std::to_string(position->line) + " column " + std::to_string(position->column);
}

// Works on a copy, so the error keeps its full message; text() adds the position after the
// replacing is done.
std::string Error::log_text() const {
  Error e{message, position};
  std::string& m = e.message;
  // Found strings: `string "..."` with `"` and `\` escaped inside.
  for (std::size_t at = m.find("string \""); at != std::string::npos; at = m.find("string \"", at + 1)) {
    std::size_t open = at + 8;
    // Starts just past the 8 characters of the marker. A backslash is stepped over together with
    // the character after it, so an escaped quote does not pass for the end: in `string "a\"b"`
    // the span found is `a\"b`.
    std::size_t i = open;
    while (i < m.size() && m[i] != '"') i += m[i] == '\\' ? 2 : 1;
    if (i >= m.size()) break;
    // The replacement holds no quote, so the search from at + 1 goes on to the next found string.
    m.replace(open, i - open, "<redacted>");
  }
  // Unknown words: "unknown variant `...`, expected ..."
  constexpr std::string_view kVariant = "unknown variant `";
  if (m.starts_with(kVariant)) {
    // The word is quoted as it came, without escapes, and may contain this very phrase, so the
    // last occurrence counts as its end. For an empty word `close` is 17, equal to the prefix
    // length, and still passes the check below.
    std::size_t close = m.rfind("`, expected ");
    if (close != std::string::npos && close >= kVariant.size())
      m.replace(kVariant.size(), close - kVariant.size(), "<redacted>");
  }
  return e.text();
}

// For a string the result only keeps a view, so it must be described while that text is still
// alive.
Found Found::of(const Value& v) {
  using K = json::Kind;
  switch (v.kind()) {
    case K::null: return null();
    case K::boolean: return boolean(v.as_bool());
    case K::u64: return unsigned_int(v.as_u64());
    case K::i64: return signed_int(v.as_i64());
    case K::f64: return floating(v.as_f64());
    case K::string: return string(v.as_string());
    case K::array: return sequence();
    case K::object: return map();
  }
  return null();
}

std::string Found::describe() const {
  switch (kind) {
    case Kind::null: return "null";
    case Kind::boolean: return b ? "boolean `true`" : "boolean `false`";
    case Kind::unsigned_int: return "integer `" + std::to_string(u) + "`";
    case Kind::signed_int: return "integer `" + std::to_string(i) + "`";
    case Kind::floating: return "floating point `" + describe_float(f) + "`";
    case Kind::string: return "string " + describe_string(s);
    case Kind::sequence: return "sequence";
    case Kind::map: return "map";
    case Kind::other: return std::string(s);
  }
  return {};
}

std::string describe_float(double v) {
  std::string out;
  detail::append_shortest(out, v, -5, 15);
  return out;
}

std::string describe_string(std::string_view s) {
  std::string out = "\"";
  auto hex = [&](unsigned cp) {
    char b[8];
    auto r = std::to_chars(b, b + sizeof b, cp, 16);
    out += "\\u{";
    out.append(b, r.ptr);
    out += '}';
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      // Each `continue` moves on to the next byte, past the copying below.
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7f) {
      hex(c);
    } else if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xa0) {
      // C1 controls (U+0080..U+009F) cannot be printed either.
      hex(static_cast<unsigned char>(s[i + 1]));
      ++i;
    } else {
      // Other multi-byte characters pass through here byte by byte, unchanged.
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

namespace {
Error message(std::string m) { return Error{std::move(m), std::nullopt}; }
}  // namespace

Error invalid_type(const Found& found, std::string_view expected) {
  return message("invalid type: " + found.describe() + ", expected " + std::string(expected));
}
Error invalid_value(const Found& found, std::string_view expected) {
  return message("invalid value: " + found.describe() + ", expected " + std::string(expected));
}
Error invalid_length(std::size_t n, std::string_view expected) {
  return message("invalid length " + std::to_string(n) + ", expected " + std::string(expected));
}
Error missing_field(std::string_view key) { return message("missing field `" + std::string(key) + "`"); }
Error duplicate_field(std::string_view key) { return message("duplicate field `" + std::string(key) + "`"); }
Error unknown_variant(std::string_view word, std::span<const std::string_view> words) {
  return message("unknown variant `" + std::string(word) + "`, expected " + word_list(words));
}
Error unknown_field(std::string_view key, std::span<const std::string_view> keys) {
  // Handled before word_list, whose text for an empty list speaks of variants, not fields.
  if (keys.empty()) return message("unknown field `" + std::string(key) + "`, there are no fields");
  return message("unknown field `" + std::string(key) + "`, expected " + word_list(keys));
}
Error custom(std::string m) { return message(std::move(m)); }

std::string word_list(std::span<const std::string_view> words) {
  auto quoted = [](std::string_view w) { return "`" + std::string(w) + "`"; };
  switch (words.size()) {
    case 0: return "there are no variants";
    case 1: return quoted(words[0]);
    case 2: return quoted(words[0]) + " or " + quoted(words[1]);
    default: break;
  }
  std::string out = "one of ";
  for (std::size_t i = 0; i < words.size(); ++i) out += (i ? ", " : "") + quoted(words[i]);
  return out;
}

std::string elements_text(std::string_view prefix, std::size_t n) {
  // Only exactly one is singular; zero gives "0 elements".
  return std::string(prefix) + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
}

}  // namespace qb::json
