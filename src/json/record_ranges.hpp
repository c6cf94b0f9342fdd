#pragma once
// Holding a record's numbers to the ranges its key table gives them (`field(...).range(lo, hi)`),
// through its nested records; the table is the one place a bound is written, and the schema
// (json/schema.hpp) hands the same bounds to the windows.

#include <algorithm>
#include <cmath>
#include <tuple>
#include <type_traits>
#include <utility>

#include "json/record_table.hpp"

namespace qb::json {

template <RecordType T>
void hold_to_ranges(T& value, const T& defaults);

namespace detail {

template <class T, class M>
void hold_field(const Field<T, M>& f, T& value, const T& defaults) {
  M& m = value.*f.member;
  if constexpr (RecordType<M>) {
    hold_to_ranges(m, defaults.*f.member);
  } else if constexpr (std::is_arithmetic_v<M> && !std::is_same_v<M, bool>) {
    if (f.bounds == Bounds::none || f.bounds == Bounds::edit_only) return;
    const M lo = static_cast<M>(f.range_min), hi = static_cast<M>(f.range_max);
    if constexpr (std::is_floating_point_v<M>) {
      if (f.bounds == Bounds::odd_to_default && !std::isfinite(m)) {
        m = defaults.*f.member;
        return;
      }
      // Not a number would be written as null and make the whole file unreadable later.
      if (std::isnan(m)) {
        m = lo;
        return;
      }
    }
    if (f.bounds == Bounds::below_to_default && m < lo) m = defaults.*f.member;
    else m = std::clamp(m, lo, hi);
  }
}

}  // namespace detail

template <RecordType T>
void hold_to_ranges(T& value, const T& defaults) {
  std::apply([&](const auto&... f) { (detail::hold_field(f, value, defaults), ...); }, Record<T>::fields);
}

// The range T's key table gives `member`, {lower, upper}, for code that holds a value to it
// itself; a member without one fails to compile.
template <RecordType T, class M>
consteval std::pair<M, M> range_of(M T::*member) {
  std::pair<M, M> out{};
  bool found = false;
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              if constexpr (std::is_same_v<typename std::remove_cvref_t<decltype(f)>::member_type, M>)
                if (f.member == member && f.bounds != Bounds::none) {
                  out = {static_cast<M>(f.range_min), static_cast<M>(f.range_max)};
                  found = true;
                }
            }(),
            ...);
      },
      Record<T>::fields);
  if (!found) throw "this member has no range in its key table";
  return out;
}

}  // namespace qb::json
