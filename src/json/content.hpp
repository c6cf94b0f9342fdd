#pragma once
// The buffered form of a JSON value: objects keep their members in read order with repeated
// keys. Tagged unions buffer the members that are not the tag; tip-service messages are read
// from it.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "json/error.hpp"
#include "json/value.hpp"

namespace qb::json {

class TextReader;

class Content {
 public:
  using Elements = std::vector<Content>;
  using Members = std::vector<std::pair<std::string, Content>>;

  Content() = default;
  Content(bool b) : v_(b) {}
  Content(std::uint64_t u) : v_(u) {}
  Content(std::int64_t i) : v_(i) {}
  Content(double d) : v_(d) {}
  Content(std::string s) : v_(std::move(s)) {}
  Content(Elements e) : v_(std::move(e)) {}
  Content(Members m) : v_(std::move(m)) {}

  // The same tree; objects keep the value's (byte) order.
  static Content from_value(const Value& v);
  static Content from_value(Value&& v);
  // Buffers the value at the reader's position; nested arrays and objects spend the budget.
  static Expected<Content> read(TextReader& r);
  // Back to a parsed value; of repeated keys the last wins.
  Value to_value() const;

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::null; }
  bool as_bool() const { return std::get<bool>(v_); }
  std::uint64_t as_u64() const { return std::get<std::uint64_t>(v_); }
  std::int64_t as_i64() const { return std::get<std::int64_t>(v_); }
  double as_f64() const { return std::get<double>(v_); }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  const Elements& as_array() const { return std::get<Elements>(v_); }
  Elements& as_array() { return std::get<Elements>(v_); }
  const Members& as_object() const { return std::get<Members>(v_); }
  Members& as_object() { return std::get<Members>(v_); }
  // First member with this key, or null.
  const Content* find(std::string_view key) const;

  bool operator==(const Content&) const = default;

 private:
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Elements, Members> v_;
};

Found found_of(const Content& c);

}  // namespace qb::json
