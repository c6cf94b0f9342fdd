#pragma once
// The small compact-JSON writer the server's answers and overlay messages are built with: keys
// are written in the order the code writes them, floats in their shortest round-trip form.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qb::server::json {

// Appends `s` as a JSON string (quotes included); only '"', '\' and control characters are
// escaped, everything else is copied byte for byte.
void append_string(std::string& out, std::string_view s);
// The engine's f32 text: shortest form that reads back as the same float, ".0" on whole values,
// null when not finite.
void append_float(std::string& out, float v);
void append_uint(std::string& out, std::uint64_t v);

// Builds one object: `Object o(out); o.key("a").str("x"); ...; o.close();`
class Object {
 public:
  explicit Object(std::string& out) : out_(out) { out_.push_back('{'); }
  Object& key(std::string_view k);
  Object& str(std::string_view v) { return append_string(out_, v), *this; }
  Object& opt_str(const std::optional<std::string>& v);
  Object& boolean(bool v) { return out_ += v ? "true" : "false", *this; }
  Object& number(float v) { return append_float(out_, v), *this; }
  Object& opt_number(const std::optional<float>& v);
  Object& uint(std::uint64_t v) { return append_uint(out_, v), *this; }
  Object& null() { return out_ += "null", *this; }
  Object& raw(std::string_view json) { return out_ += json, *this; }
  void close() { out_.push_back('}'); }
  std::string& out() { return out_; }

 private:
  std::string& out_;
  bool first_ = true;
};

// {"error": message}
std::string error_body(std::string_view message);

}  // namespace qb::server::json
