/*
 * Turns values into JSON text appended to a caller's string. Value calls first run before_value(),
 * which places the comma and line break, then append their text. Inside an object key() does that
 * separating instead and sets after_key_, so the value directly follows its colon. The stack holds
 * one entry per open container, so begin and end calls must pair up, and each member's value needs
 * a key() before it.
 */
#include "json/write.hpp"

#include <charconv>
#include <cmath>

#include "json/float_text.hpp"
#include "json/value.hpp"

namespace qb::json {
namespace {

struct EscapeTable {
  bool escape[256] = {};
  constexpr EscapeTable() {
    for (int c = 0; c < 0x20; ++c) escape[c] = true;
    escape[static_cast<unsigned char>('"')] = true;
    escape[static_cast<unsigned char>('\\')] = true;
  }
};
constexpr EscapeTable kEscape;

// Bits of a stack entry. kArray leaves kHasEntries clear, so a new array counts as empty until its
// first element.
constexpr std::uint8_t kHasEntries = 1;
constexpr std::uint8_t kArray = 2;

}  // namespace

void append_string(std::string& out, std::string_view s) {
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (!kEscape.escape[c]) continue;
    // Flushes the plain bytes before c in one append, then restarts the run after it: for a"b, the
    // a goes out at i = 1 and run becomes 2.
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default: {
        static constexpr char kHex[] = "0123456789abcdef";
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xf];
      }
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

void append_u64(std::string& out, std::uint64_t v) {
  // The longest result has 20 digits, so to_chars always fits and its error code needs no check.
  char b[24];
  auto r = std::to_chars(b, b + sizeof b, v);
  out.append(b, r.ptr);
}

void append_i64(std::string& out, std::int64_t v) {
  char b[24];
  auto r = std::to_chars(b, b + sizeof b, v);
  out.append(b, r.ptr);
}

void append_f32(std::string& out, float v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  detail::append_shortest(out, v, -6, 12);
}

void append_f64(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  detail::append_shortest(out, v, -5, 15);
}

void TextWriter::newline(std::size_t depth) {
  out_ += '\n';
  for (std::size_t i = 0; i < depth; ++i) out_ += indent_;
}

void TextWriter::before_value() {
  // key() already wrote this member's separator. Clearing the flag lets later values, such as
  // elements of a nested array, write their own.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (stack_.empty()) return;
  auto& top = stack_.back();
  if (top & kHasEntries) out_ += ',';
  top |= kHasEntries;
  // The depth includes the open container: with base_depth_ 1 and one open array, elements are
  // indented twice.
  if (pretty_) newline(static_cast<std::size_t>(base_depth_) + stack_.size());
}

void TextWriter::begin_object() {
  before_value();
  out_ += '{';
  stack_.push_back(0);
}

void TextWriter::key(std::string_view k) {
  auto& top = stack_.back();
  if (top & kHasEntries) out_ += ',';
  top |= kHasEntries;
  if (pretty_) newline(static_cast<std::size_t>(base_depth_) + stack_.size());
  append_string(out_, k);
  out_ += pretty_ ? ": " : ":";
  after_key_ = true;
}

void TextWriter::end_object() {
  std::uint8_t top = stack_.back();
  stack_.pop_back();
  // Popping first puts the brace one level shallower than its members; an empty object stays on
  // one line.
  if (pretty_ && (top & kHasEntries)) newline(static_cast<std::size_t>(base_depth_) + stack_.size());
  out_ += '}';
}

void TextWriter::begin_array() {
  before_value();
  out_ += '[';
  stack_.push_back(kArray);
}

void TextWriter::end_array() {
  std::uint8_t top = stack_.back();
  stack_.pop_back();
  if (pretty_ && (top & kHasEntries)) newline(static_cast<std::size_t>(base_depth_) + stack_.size());
  out_ += ']';
}

void TextWriter::raw(std::string_view json) {
  // The text goes in unparsed and is not re-indented, so it must already be one complete JSON
  // value.
  before_value();
  out_ += json;
}

void TextWriter::null() {
  before_value();
  out_ += "null";
}

void TextWriter::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void TextWriter::u64(std::uint64_t v) {
  before_value();
  append_u64(out_, v);
}

void TextWriter::i64(std::int64_t v) {
  before_value();
  append_i64(out_, v);
}

void TextWriter::f32(float v) {
  before_value();
  append_f32(out_, v);
}

void TextWriter::f64(double v) {
  before_value();
  append_f64(out_, v);
}

void TextWriter::string(std::string_view s) {
  before_value();
  append_string(out_, s);
}

void TextWriter::value(const Value& v) {
  switch (v.kind()) {
    case Kind::null: null(); break;
    case Kind::boolean: boolean(v.as_bool()); break;
    case Kind::u64: u64(v.as_u64()); break;
    case Kind::i64: i64(v.as_i64()); break;
    case Kind::f64: f64(v.as_f64()); break;
    case Kind::string: string(v.as_string()); break;
    case Kind::array:
      begin_array();
      // Recurses once per nesting level, so call depth follows the depth of the value.
      for (const auto& e : v.as_array()) value(e);
      end_array();
      break;
    case Kind::object:
      begin_object();
      for (const auto& [k, e] : v.as_object()) {
        key(k);
        value(e);
      }
      end_object();
      break;
  }
}

std::string to_compact(const Value& v) {
  std::string out;
  auto w = TextWriter::compact(out);
  w.value(v);
  return out;
}

std::string to_pretty(const Value& v, std::string_view indent) {
  std::string out;
  auto w = TextWriter::pretty(out, indent);
  w.value(v);
  return out;
}

}  // namespace qb::json
