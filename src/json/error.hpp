#pragma once
// Reading errors and their exact texts. Every reader returns `Expected<T>`: the value or one
// `Error`, whose `text()` is the message plus " at line L column C" when it came from JSON text.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error/error.hpp"

namespace qb::json {

class Value;

struct Position {
  std::uint32_t line = 1;
  std::uint32_t column = 0;
  bool operator==(const Position&) const = default;
};

struct Error {
  std::string message;
  std::optional<Position> position;

  // "message" or "message at line L column C".
  std::string text() const;
  // The same with every quoted input text (found strings, unknown words) replaced by
  // "<redacted>", for logs: a misplaced token must not reach a log file.
  std::string log_text() const;
  // The same text as a qb::Error, ready for with_context().
  qb::Error to_error() const { return qb::Error(text()); }
  bool operator==(const Error&) const = default;
};

template <class T>
using Expected = std::expected<T, Error>;

inline std::unexpected<Error> unexpected(Error e) { return std::unexpected(std::move(e)); }

// What was found, in the words of the error texts: "null", "boolean `true`", "integer `5`",
// "floating point `100.0`", "string \"a\\\"b\"", "sequence", "map". Also "unit" and any
// other fixed word through `Found::other`.
struct Found {
  enum class Kind : std::uint8_t { null, boolean, unsigned_int, signed_int, floating, string, sequence, map, other };
  Kind kind = Kind::null;
  bool b = false;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  std::string_view s;  // the string's text, or the word for `other`

  static Found null() { return {}; }
  static Found boolean(bool v) {
    Found f;
    f.kind = Kind::boolean;
    f.b = v;
    return f;
  }
  static Found unsigned_int(std::uint64_t v) {
    Found f;
    f.kind = Kind::unsigned_int;
    f.u = v;
    return f;
  }
  static Found signed_int(std::int64_t v) {
    Found f;
    f.kind = Kind::signed_int;
    f.i = v;
    return f;
  }
  static Found floating(double v) {
    Found f;
    f.kind = Kind::floating;
    f.f = v;
    return f;
  }
  static Found string(std::string_view v) {
    Found f;
    f.kind = Kind::string;
    f.s = v;
    return f;
  }
  static Found sequence() {
    Found f;
    f.kind = Kind::sequence;
    return f;
  }
  static Found map() {
    Found f;
    f.kind = Kind::map;
    return f;
  }
  static Found other(std::string_view word) {
    Found f;
    f.kind = Kind::other;
    f.s = word;
    return f;
  }
  static Found of(const Value& v);

  std::string describe() const;
};

// The float text of descriptions: shortest round-trip digits of the double, plain notation
// for 1e-5 <= |x| < 1e16 with whole values keeping ".0", else "1e+16", "2.5e-7".
std::string describe_float(double v);
// A string as descriptions quote it: "\"a\\\"b\"" with \" \\ \t \r \n \0 and \u{hex}.
std::string describe_string(std::string_view s);

// The message templates (no position; the text reader adds it).
Error invalid_type(const Found& found, std::string_view expected);
Error invalid_value(const Found& found, std::string_view expected);
Error invalid_length(std::size_t n, std::string_view expected);
Error missing_field(std::string_view key);
Error duplicate_field(std::string_view key);
Error unknown_variant(std::string_view word, std::span<const std::string_view> words);
// "unknown field `k`, expected one of `a`, `b`, `c`" ("there are no fields" for none).
Error unknown_field(std::string_view key, std::span<const std::string_view> keys);
Error custom(std::string message);

// "`a` or `b`" for two words, "one of `a`, `b`, `c`" for more, "`a`" for one,
// "there are no variants" for none.
std::string word_list(std::span<const std::string_view> words);

// The array texts of records: "struct Look with 11 elements", "struct variant Trigger::Raid
// with 1 element", "2 elements in sequence".
std::string elements_text(std::string_view prefix, std::size_t n);

}  // namespace qb::json
