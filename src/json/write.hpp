#pragma once
// The text writers: compact (no white space) and pretty (one member or element per line,
// indented per level, "{}" and "[]" on the spot, no final newline). Texts escape `"`, `\`,
// \b \t \n \f \r and other controls as \u00xx; everything else, non-ASCII included, is raw.
// Floats are the shortest text that reads back at their own width, whole values with ".0",
// non-finite values as null.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qb::json {

class Value;

// Appenders usable on their own.
void append_string(std::string& out, std::string_view s);
void append_u64(std::string& out, std::uint64_t v);
void append_i64(std::string& out, std::int64_t v);
// Plain notation for a first significant digit at 10^-6 .. 10^12, else "2.5e+13".
void append_f32(std::string& out, float v);
// Plain notation for 10^-5 .. 10^15, else "1e+20", "1.5e-7".
void append_f64(std::string& out, double v);

class TextWriter {
 public:
  static TextWriter compact(std::string& out) { return TextWriter(out, false, {}, 0); }
  // `depth` is the level the first value is written at (an element of an enclosing array).
  static TextWriter pretty(std::string& out, std::string_view indent = "  ", int depth = 0) {
    return TextWriter(out, true, indent, depth);
  }

  void begin_object();
  void key(std::string_view k);
  void end_object();
  void begin_array();
  void end_array();

  void null();
  void boolean(bool b);
  void u64(std::uint64_t v);
  void i64(std::int64_t v);
  void f32(float v);
  void f64(double v);
  void string(std::string_view s);
  // A whole parsed value (objects in their byte order).
  void value(const Value& v);
  // JSON text written elsewhere, placed as one value (a record's compact text in an answer).
  void raw(std::string_view json);

  std::string& out() { return out_; }

 private:
  TextWriter(std::string& out, bool pretty, std::string_view indent, int depth)
      : out_(out), pretty_(pretty), indent_(indent), base_depth_(depth) {}
  void before_value();
  void newline(std::size_t depth);

  std::string& out_;
  bool pretty_;
  std::string_view indent_;
  int base_depth_;
  // One entry per open container: 0 = empty so far, 1 = has entries; bit 1 = array.
  std::vector<std::uint8_t> stack_;
  bool after_key_ = false;
};

// A parsed value as text.
std::string to_compact(const Value& v);
std::string to_pretty(const Value& v, std::string_view indent = "  ");

}  // namespace qb::json
