/*
 * Turns a record into JSON in two forms from one field table: write_any streams text through a
 * TextWriter, and value_any builds a Value tree. Both choose a branch from the static type at
 * compile time and recurse into whatever that type holds. Records go through write_fields or
 * put_fields, which share left_out to skip fields and put_unknown to add the kept members. A new
 * member type needs a branch in both chains, or the form without one stops compiling when it is
 * used.
 */
#pragma once
// The writers: a record's text in field order (compact or pretty) and its value tree.
// Part of json/record.hpp, the header to include.

#include <concepts>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "json/record_table.hpp"
#include "json/value.hpp"
#include "json/write.hpp"

namespace qb::json::detail {

// Declared ahead because the two call each other: write_fields needs it for each member, and it
// needs write_fields for nested records.
template <class M>
void write_any(TextWriter& w, const M& v);
template <class M>
Value value_any(const M& v);

// The default compared with is M{}, not an initialiser the record gives the member: an int member
// declared with 5 is left out at 0 and written at 5. A type that can't be compared or
// default-built ignores omit_default_.
template <class F, class T>
bool left_out(const F& f, const T& v) {
  using M = typename F::member_type;
  if (f.omit_default_) {
    if constexpr (std::equality_comparable<M> && std::is_default_constructible_v<M>) {
      // One default per type, not a temporary: g++ 12 took the temporary's map as uninitialised.
      static const M kDefault{};
      if (v.*(f.member) == kDefault) return true;
    }
  }
  // Only an optional can be dropped here, so an empty string or vector is still written under
  // omit_empty_ alone.
  if constexpr (is_optional<M>::value) return f.omit_empty_ && !(v.*(f.member));
  else return false;
}

// The members kept from the file that no field reads, after the fields; a key that names a field
// is the field's, never written twice.
template <RecordType T, class Put>
void put_unknown(const T& v, Put put) {
  if constexpr (keeps_unknown<T>()) {
    for (const auto& [key, value] : kept_members(v))
      if (field_index<T>(key) == field_count<T>()) put(key, value);
  }
}

template <RecordType T>
void write_fields(TextWriter& w, const T& v) {
  // Both arms are void so the comma fold can run over fields of different types; a skipped field
  // puts down neither its key nor its value.
  std::apply([&](const auto&... f) { ((left_out(f, v) ? void() : (w.key(f.key), write_any(w, v.*(f.member)))), ...); },
             Record<T>::fields);
  put_unknown(v, [&](const std::string& key, const Value& value) {
    w.key(key);
    w.value(value);
  });
}

template <RecordType T>
void put_fields(Object& o, const T& v) {
  std::apply(
      [&](const auto&... f) {
        ((left_out(f, v) ? void() : void(o.insert_or_assign(std::string(f.key), value_any(v.*(f.member))))), ...);
      },
      Record<T>::fields);
  put_unknown(v, [&](const std::string& key, const Value& value) { o.insert_or_assign(key, value); });
}

template <class M>
void write_any(TextWriter& w, const M& v) {
  if constexpr (is_optional<M>::value) {
    if (v) write_any(w, *v);
    else w.null();
  } else if constexpr (std::is_same_v<M, bool>) {
    // Must come before the integral branches: bool counts as an unsigned integral type and would
    // go out as a number.
    w.boolean(v);
  } else if constexpr (std::is_same_v<M, std::string>) {
    w.string(v);
  } else if constexpr (std::is_integral_v<M> && std::is_unsigned_v<M>) {
    w.u64(v);
  } else if constexpr (std::is_integral_v<M>) {
    w.i64(v);
  } else if constexpr (std::is_same_v<M, float>) {
    w.f32(v);
  } else if constexpr (std::is_same_v<M, double>) {
    w.f64(v);
  } else if constexpr (is_vector<M>::value) {
    w.begin_array();
    for (const auto& e : v) write_any(w, e);
    w.end_array();
  } else if constexpr (is_map<M>::value) {
    w.begin_object();
    for (const auto& [k, e] : v) {
      w.key(k);
      write_any(w, e);
    }
    w.end_object();
  } else if constexpr (EnumType<M>) {
    w.string(word_of(v));
  } else if constexpr (UnionType<M>) {
    std::visit(
        [&](const auto& alt) {
          using A = std::remove_cvref_t<decltype(alt)>;
          w.begin_object();
          // The tag goes first because read_union_direct takes only an object whose first key is
          // the tag; any other order falls back to buffering the members.
          w.key(Union<M>::tag);
          w.string(Record<A>::word);
          write_fields(w, alt);
          w.end_object();
        },
        v);
  } else if constexpr (RecordType<M>) {
    w.begin_object();
    write_fields(w, v);
    w.end_object();
  } else if constexpr (CodecType<M>) {
    Codec<M>::write(w, v);
  } else if constexpr (std::is_same_v<M, Value>) {
    w.value(v);
  } else {
    static_assert(sizeof(M) == 0, "no writer for this field type");
  }
}

// Infinity or NaN minus itself is NaN, which never equals 0, so both become null; 1.5 - 1.5 is 0
// and keeps the number.
inline Value float_value(double d) { return d - d == 0 ? Value(d) : Value(); }

template <class M>
Value value_any(const M& v) {
  if constexpr (is_optional<M>::value) {
    return v ? value_any(*v) : Value();
  } else if constexpr (std::is_same_v<M, bool> || std::is_same_v<M, std::string> || std::is_integral_v<M>) {
    return Value(v);
  } else if constexpr (std::is_same_v<M, float> || std::is_same_v<M, double>) {
    // Widening shows: 0.1f arrives in the tree as about 0.10000000149, while write_any hands the
    // float over unwidened.
    return float_value(static_cast<double>(v));
  } else if constexpr (is_vector<M>::value) {
    Array a;
    a.reserve(v.size());
    for (const auto& e : v) a.push_back(value_any(e));
    return Value(std::move(a));
  } else if constexpr (is_map<M>::value) {
    Object o;
    for (const auto& [k, e] : v) o.insert_or_assign(k, value_any(e));
    return Value(std::move(o));
  } else if constexpr (EnumType<M>) {
    return Value(word_of(v));
  } else if constexpr (UnionType<M>) {
    return std::visit(
        [&](const auto& alt) {
          using A = std::remove_cvref_t<decltype(alt)>;
          Object o;
          put_fields(o, alt);
          // Set after the fields, so the tag's word replaces any member already stored under that
          // key.
          o.insert_or_assign(std::string(Union<M>::tag), Value(Record<A>::word));
          return Value(std::move(o));
        },
        v);
  } else if constexpr (RecordType<M>) {
    Object o;
    put_fields(o, v);
    return Value(std::move(o));
  } else if constexpr (CodecType<M>) {
    return Codec<M>::to_value(v);
  } else if constexpr (std::is_same_v<M, Value>) {
    return v;
  } else {
    static_assert(sizeof(M) == 0, "no value writer for this field type");
  }
}

}  // namespace qb::json::detail
