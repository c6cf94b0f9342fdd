/*
 * Looks up and grows parsed values; the mutating calls turn a null into the container they need,
 * so a tree can start from a default Value.
 */
#include "json/value.hpp"

#include <utility>

namespace qb::json {

double Value::as_number() const {
  switch (kind()) {
    case Kind::u64: return static_cast<double>(as_u64());
    case Kind::i64: return static_cast<double>(as_i64());
    // Non-numbers land here too and throw std::bad_variant_access.
    default: return as_f64();
  }
}

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  auto it = as_object().find(key);
  return it == as_object().end() ? nullptr : &it->second;
}

Value* Value::find(std::string_view key) { return const_cast<Value*>(std::as_const(*this).find(key)); }

Value& Value::operator[](std::string_view key) {
  if (is_null()) v_ = Object{};
  auto& o = as_object();
  auto it = o.find(key);
  // A missing key starts as null; its std::string is built only now.
  if (it == o.end()) it = o.emplace(std::string(key), Value()).first;
  return it->second;
}

void Value::push_back(Value v) {
  if (is_null()) v_ = Array{};
  as_array().push_back(std::move(v));
}

}  // namespace qb::json
