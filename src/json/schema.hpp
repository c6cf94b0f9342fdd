#pragma once
// The shape a key table writes, as a value: what other code that reads these records (the
// windows' scripts) is checked against. Every record and union reachable from the one asked for
// is described once, by name, so the shape of a nested part is written once.
//
//   {"records": {"Item": [{"key": "id", "type": {"kind": "string"}, "absent": false}, ...]},
//    "unions": {"Trigger": {"tag": "type", "alternatives": {"chatCommand": "Trigger::ChatCommand"},
//                           "words": ["chatCommand", ...]}}}
//
// A type is {"kind": "string" | "number" | "boolean" | "any" | "codec"}, {"kind": "array",
// "of": type}, {"kind": "map", "of": type}, {"kind": "enum", "words": [...]}, {"record": name} or {"union": name},
// with "nullable": true for a member that may be written as null and "nonFinite": true for a
// floating-point number, which the writers put down as null when it is not finite. "absent" is
// true for a field the writers leave out when empty or default; "min" and "max" are the bounds the
// record holds a number to (`range`).

#include <string>
#include <type_traits>

#include "json/record.hpp"
#include "json/value.hpp"

namespace qb::json {

namespace detail {

template <class M>
Value describe_type(Value& out);

template <RecordType T>
void describe_record(Value& out) {
  std::string name(Record<T>::name);
  if (out["records"].find(name) != nullptr) return;
  out["records"][name] = Value::array();  // marks it before the fields, for records that nest themselves
  Value fields = Value::array();
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              using M = typename std::remove_cvref_t<decltype(f)>::member_type;
              Value entry = Value::object();
              entry["key"] = f.key;
              const bool absent = f.omit_empty_ || f.omit_default_;
              // A member left out when empty is never written as null: its type is what it
              // holds when present (which is null only for an optional of an optional).
              if constexpr (is_optional<M>::value)
                entry["type"] = absent ? describe_type<typename M::value_type>(out) : describe_type<M>(out);
              else entry["type"] = describe_type<M>(out);
              entry["absent"] = absent;
              if constexpr (std::is_arithmetic_v<M>) {
                if (f.bounds != Bounds::none) {
                  if constexpr (std::is_integral_v<M>) {
                    entry["min"] = static_cast<std::int64_t>(f.range_min);
                    entry["max"] = static_cast<std::int64_t>(f.range_max);
                  } else {
                    entry["min"] = f.range_min;
                    entry["max"] = f.range_max;
                  }
                }
              }
              fields.push_back(std::move(entry));
            }(),
            ...);
      },
      Record<T>::fields);
  out["records"][name] = std::move(fields);
}

template <class U>
struct union_describer;
template <class... A>
struct union_describer<std::variant<A...>> {
  static void run(Value& alternatives, Value& out) {
    ((alternatives[Record<A>::word] = std::string(Record<A>::name), describe_record<A>(out)), ...);
  }
  // The tag's words in the variant's order (the alternatives object is kept sorted).
  static Value words() {
    Value w = Value::array();
    (w.push_back(std::string(Record<A>::word)), ...);
    return w;
  }
};

template <class M>
Value describe_type(Value& out) {
  Value type = Value::object();
  if constexpr (is_optional<M>::value) {
    type = describe_type<typename M::value_type>(out);
    type["nullable"] = true;
  } else if constexpr (std::is_same_v<M, bool>) {
    type["kind"] = "boolean";
  } else if constexpr (std::is_same_v<M, std::string>) {
    type["kind"] = "string";
  } else if constexpr (std::is_same_v<M, Value>) {
    type["kind"] = "any";
  } else if constexpr (EnumType<M>) {
    // An enumeration is named by its words: the key tables give it no name of its own.
    Value words = Value::array();
    for (auto w : Enum<M>::words) words.push_back(w);
    type["kind"] = "enum";
    type["words"] = std::move(words);
  } else if constexpr (std::is_floating_point_v<M>) {
    type["kind"] = "number";
    type["nonFinite"] = true;
  } else if constexpr (std::is_arithmetic_v<M>) {
    type["kind"] = "number";
  } else if constexpr (is_vector<M>::value) {
    type["kind"] = "array";
    type["of"] = describe_type<typename M::value_type>(out);
  } else if constexpr (is_map<M>::value) {
    type["kind"] = "map";
    type["of"] = describe_type<typename M::mapped_type>(out);
  } else if constexpr (RecordType<M>) {
    describe_record<M>(out);
    type["record"] = std::string(Record<M>::name);
  } else if constexpr (UnionType<M>) {
    std::string name(Union<M>::name);
    if (out["unions"].find(name) == nullptr) {
      Value u = Value::object();
      u["tag"] = Union<M>::tag;
      Value alternatives = Value::object();
      out["unions"][name] = u;  // marks it first, as records do
      union_describer<M>::run(alternatives, out);
      u["alternatives"] = std::move(alternatives);
      u["words"] = union_describer<M>::words();
      out["unions"][name] = std::move(u);
    }
    type["union"] = std::move(name);
  } else {
    type["kind"] = "codec";  // a hand-written form: only its presence is checked
  }
  return type;
}

}  // namespace detail

// The shape of T, with every part it holds added to `out` ({"records": …, "unions": …}) once.
template <class T>
Value describe_into(Value& out) {
  if (out.find("records") == nullptr) out["records"] = Value::object();
  if (out.find("unions") == nullptr) out["unions"] = Value::object();
  return detail::describe_type<T>(out);
}

}  // namespace qb::json
