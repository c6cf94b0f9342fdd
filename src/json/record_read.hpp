#pragma once
// The careful readers: values, lists, maps and records from any source (value, text or
// buffered), each refusal worded with its place. Part of json/record.hpp, the header to include.

#include <array>
#include <cfloat>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "json/record_table.hpp"
#include "json/sources.hpp"

namespace qb::json::detail {

template <class M>
constexpr std::string_view int_name() {
  if constexpr (std::is_same_v<M, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<M, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<M, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<M, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<M, std::int32_t>) return "i32";
  else if constexpr (std::is_same_v<M, std::int64_t>) return "i64";
  else static_assert(sizeof(M) == 0, "unsupported integer width");
}

// The nearest f32; beyond the f32 range it saturates at ±FLT_MAX so every kept value writes
// and reads back.
inline float to_f32(const Number& n) {
  switch (n.cls) {
    case Number::Class::u64: return static_cast<float>(n.u);
    case Number::Class::i64: return static_cast<float>(n.i);
    case Number::Class::f64: break;
  }
  if (n.f > FLT_MAX) return FLT_MAX;
  if (n.f < -FLT_MAX) return -FLT_MAX;
  return static_cast<float>(n.f);
}
inline double to_f64(const Number& n) {
  switch (n.cls) {
    case Number::Class::u64: return static_cast<double>(n.u);
    case Number::Class::i64: return static_cast<double>(n.i);
    case Number::Class::f64: break;
  }
  return n.f;
}

template <class M, class In>
Expected<M> read(In in);
template <class M, class In>
Expected<void> read_in_place(In in, M& slot);
template <RecordType T, class In>
Expected<T> read_record(In in);
template <RecordType T, class In>
Expected<void> read_record_into(In in, T& out);
template <UnionType U, class In>
Expected<U> read_union(In in);
template <RecordType T>
bool quick_read(TextReader& r, T& out);

template <class M, class In>
Expected<M> read_int(In& in) {
  constexpr std::string_view name = int_name<M>();
  auto n = in.number(name);
  if (!n) return unexpected(std::move(n.error()));
  switch (n->cls) {
    case Number::Class::u64:
      if (n->u <= static_cast<std::uint64_t>(std::numeric_limits<M>::max())) return static_cast<M>(n->u);
      return unexpected(in.here(invalid_value(n->found(), name)));
    case Number::Class::i64:
      if constexpr (std::is_signed_v<M>) {
        if (n->i >= static_cast<std::int64_t>(std::numeric_limits<M>::min())) return static_cast<M>(n->i);
      }
      return unexpected(in.here(invalid_value(n->found(), name)));
    case Number::Class::f64: break;
  }
  return unexpected(in.here(invalid_type(n->found(), name)));
}

// The most memory a guessed list size may take before the exact count is asked for.
inline constexpr std::size_t kGuessedBytes = std::size_t{64} << 20;

template <class X, class In>
Expected<std::vector<X>> read_list(In& in) {
  auto shape = in.open("a sequence", Accept::list);
  if (!shape) return unexpected(std::move(shape.error()));
  std::vector<X> out;
  // Records are large (a card is well over a kilobyte): growing by doubling would move each
  // of a 10 000-card library about twice and fault in twice its pages. Text does not say how
  // many elements follow. For large records the room is guessed from the list's first part;
  // a guess that would ask for much memory, or runs out, is replaced by a scan of the rest's
  // brackets, which counts them exactly.
  constexpr bool sized_by_scan = sizeof(X) >= 512 && requires { in.reader(); };
  const auto make_room = [&](std::size_t elements) {
    if constexpr (sized_by_scan) {
      out.reserve(out.size() + elements);
      prefer_huge_pages(out.data(), out.capacity() * sizeof(X));
    }
  };
  if constexpr (sized_by_scan) {
    const std::size_t guess = in.reader().guess_elements();
    make_room(guess <= kGuessedBytes / sizeof(X) ? guess : in.reader().count_elements());
  } else if constexpr (!requires { in.reader(); }) {
    out.reserve(in.elements_hint());
  }
  for (;;) {
    auto more = in.next_element();
    if (!more) return unexpected(std::move(more.error()));
    if (!*more) break;
    if constexpr (sized_by_scan) {
      if (out.size() == out.capacity()) make_room(in.reader().count_elements());
    }
    // Read where the element stays, not into a value moved there afterwards.
    if constexpr (RecordType<X>) {
      out.emplace_back(Defaulted<X>{});
      if constexpr (std::is_same_v<In, TextIn>) {
        // The quick pass first; a record it declines is read again from its start, from defaults.
        if (in.reader().quick_pass()) {
          if (quick_read(in.reader(), out.back())) continue;
          out.back() = make_default<X>();
        }
      }
      if (auto e = read_record_into(in.value(), out.back()); !e) return unexpected(std::move(e.error()));
    } else {
      out.emplace_back();
      if (auto e = read_in_place(in.value(), out.back()); !e) return unexpected(std::move(e.error()));
    }
  }
  in.close();
  return out;
}

// A map from key texts to values (pack-defaults.json: card id to card); of repeated keys the
// last wins on every route.
template <class M, class In>
Expected<M> read_map(In& in) {
  auto shape = in.open("a map", Accept::map);
  if (!shape) return unexpected(std::move(shape.error()));
  M out;
  std::string_view key;
  for (;;) {
    auto more = in.next_key(key);
    if (!more) return unexpected(std::move(more.error()));
    if (!*more) break;
    std::string k(key);
    auto e = read<typename M::mapped_type>(in.value());
    if (!e) return unexpected(std::move(e.error()));
    out.insert_or_assign(std::move(k), std::move(*e));
  }
  in.close();
  return out;
}

template <class M, class In>
Expected<M> read(In in) {
  if constexpr (is_optional<M>::value) {
    auto null = in.take_null();
    if (!null) return unexpected(std::move(null.error()));
    if (*null) return M{};
    auto v = read<typename M::value_type>(std::move(in));
    if (!v) return unexpected(std::move(v.error()));
    return M(std::move(*v));
  } else if constexpr (std::is_same_v<M, bool>) {
    return in.boolean("a boolean");
  } else if constexpr (std::is_same_v<M, std::string>) {
    return in.string("a string");
  } else if constexpr (std::is_integral_v<M>) {
    return read_int<M>(in);
  } else if constexpr (std::is_same_v<M, float> || std::is_same_v<M, double>) {
    constexpr bool single = std::is_same_v<M, float>;
    auto n = in.number(single ? "f32" : "f64");
    if (!n) return unexpected(std::move(n.error()));
    if constexpr (single) return to_f32(*n);
    else return to_f64(*n);
  } else if constexpr (is_vector<M>::value) {
    return read_list<typename M::value_type>(in);
  } else if constexpr (is_map<M>::value) {
    return read_map<M>(in);
  } else if constexpr (EnumType<M>) {
    auto i = in.word(Enum<M>::words);
    if (!i) return unexpected(std::move(i.error()));
    return static_cast<M>(*i);
  } else if constexpr (UnionType<M>) {
    return read_union<M>(std::move(in));
  } else if constexpr (RecordType<M>) {
    return read_record<M>(std::move(in));
  } else if constexpr (CodecType<M>) {
    return Codec<M>::read(std::move(in));
  } else if constexpr (std::is_same_v<M, Value>) {
    auto c = in.buffer();
    if (!c) return unexpected(std::move(c.error()));
    return c->to_value();
  } else {
    static_assert(sizeof(M) == 0, "no reader for this field type");
  }
}

// Reads a value into `slot`, records (plain or optional) field by field where they stand; other
// values are read and then moved in. On failure `slot` holds a part, which the caller drops.
template <class M>
inline constexpr bool is_optional_record = false;
template <class X>
inline constexpr bool is_optional_record<std::optional<X>> = RecordType<X>;

template <class M, class In>
Expected<void> read_in_place(In in, M& slot) {
  if constexpr (is_optional_record<M>) {
    auto null = in.take_null();
    if (!null) return unexpected(std::move(null.error()));
    if (*null) {
      slot.reset();
      return {};
    }
    slot.emplace(Defaulted<typename M::value_type>{});
    return read_record_into(std::move(in), *slot);
  } else if constexpr (RecordType<M>) {
    slot = make_default<M>();
    return read_record_into(std::move(in), slot);
  } else if constexpr (std::is_same_v<M, std::string> && std::is_same_v<In, TextIn>) {
    // Straight from the text into the slot's own buffer, without a string in between.
    auto s = in.reader().string("a string");
    if (!s) return unexpected(std::move(s.error()));
    slot.assign(*s);
    return {};
  } else {
    auto v = read<M>(std::move(in));
    if (!v) return unexpected(std::move(v.error()));
    slot = std::move(*v);
    return {};
  }
}

template <class F, class T, class In>
Expected<void> read_into(const F& f, T& out, In in) {
  return read_in_place(std::move(in), out.*(f.member));
}

template <class T, class In, std::size_t... I>
Expected<void> read_field_at(std::size_t idx, T& out, In in, std::index_sequence<I...>) {
  Expected<void> r;
  (void)idx, (void)in;  // a record without fields reads none
  (void)((idx == I ? (r = read_into(std::get<I>(Record<T>::fields), out, in), true) : false) || ...);
  return r;
}

// Fills an absent field; false when the field cannot be absent in this form.
template <class F, class T>
bool fill_absent(const F& f, T& out, bool array_form) {
  using M = typename F::member_type;
  switch (f.missing) {
    case Missing::defaults: return true;
    case Missing::fixed:
      if constexpr (!std::is_same_v<literal_t<M>, std::monostate>) {
        if constexpr (is_optional<M>::value) out.*(f.member) = typename M::value_type(f.fixed);
        else out.*(f.member) = M(f.fixed);
      }
      return true;
    case Missing::optional:
      if (array_form) return false;
      if constexpr (is_optional<M>::value) out.*(f.member) = std::nullopt;
      return true;
    case Missing::required: return false;
  }
  return false;
}

// Fills the fields of an object form that no member set; false when one of them must be there.
template <RecordType T>
bool fill_unseen(const std::array<bool, field_count<T>()>& seen, T& out) {
  bool complete = true;
  std::size_t i = 0;
  std::apply([&](const auto&... f) { ((complete = complete && (seen[i] || fill_absent(f, out, false)), ++i), ...); },
             Record<T>::fields);
  return complete;
}

template <RecordType T, class In>
Expected<T> read_record(In in) {
  T out = make_default<T>();
  if (auto r = read_record_into(std::move(in), out); !r) return unexpected(std::move(r.error()));
  return out;
}

// Reads the record into `out`, which holds the record's defaults.
template <RecordType T, class In>
Expected<void> read_record_into(In in, T& out) {
  constexpr std::size_t n = field_count<T>();
  auto shape = in.open(expecting<T>());
  if (!shape) return unexpected(std::move(shape.error()));
  std::array<bool, n> seen{};
  if (*shape == Shape::object) {
    std::string_view key;
    for (;;) {
      auto more = in.next_key(key);
      if (!more) return unexpected(std::move(more.error()));
      if (!*more) break;
      std::size_t idx = field_index<T>(key);
      if (idx == n) {
        if constexpr (denies_unknown<T>()) {
          static constexpr auto keys = field_keys<T>();
          return unexpected(in.here(unknown_field(key, keys)));
        } else if constexpr (keeps_unknown<T>()) {
          std::string kept(key);
          if constexpr (requires { in.reader().mark(); }) {
            // Text nested deeper than the reader's budget is passed over, as before, not kept.
            const auto mark = in.reader().mark();
            if (auto v = read<Value>(in.value())) {
              kept_members(out).insert_or_assign(std::move(kept), std::move(*v));
              continue;
            }
            in.reader().rewind(mark);
          } else {
            auto v = read<Value>(in.value());
            if (!v) return unexpected(std::move(v.error()));
            kept_members(out).insert_or_assign(std::move(kept), std::move(*v));
            continue;
          }
        }
        if (auto s = in.skip(); !s) return unexpected(std::move(s.error()));
        continue;
      }
      if (seen[idx]) return unexpected(in.duplicate(field_keys<T>()[idx]));
      seen[idx] = true;
      if (auto r = read_field_at(idx, out, in.value(), std::make_index_sequence<n>{}); !r)
        return unexpected(std::move(r.error()));
    }
    in.close();
    std::string_view missing;
    std::size_t i = 0;
    std::apply(
        [&](const auto&... f) {
          ((missing.empty() && !seen[i] && !fill_absent(f, out, false) ? missing = f.key : missing, ++i), ...);
        },
        Record<T>::fields);
    if (!missing.empty()) return unexpected(in.missing(missing));
    return {};
  }
  std::size_t count = 0;
  for (; count < n; ++count) {
    auto more = in.next_element();
    if (!more) return unexpected(std::move(more.error()));
    if (!*more) break;
    if (auto r = read_field_at(count, out, in.value(), std::make_index_sequence<n>{}); !r)
      return unexpected(std::move(r.error()));
  }
  if (count < n) {
    // Named by the first element that had to be there, as a defaulted one may come before it.
    std::size_t first_needed = n;
    std::size_t i = 0;
    std::apply(
        [&](const auto&... f) {
          ((first_needed == n && i >= count && !fill_absent(f, out, true) ? first_needed = i : 0, ++i), ...);
        },
        Record<T>::fields);
    if (first_needed != n) return unexpected(in.short_array(first_needed, array_text<T>()));
  } else if (auto e = in.end_array(n); !e) {
    return unexpected(std::move(e.error()));
  }
  in.close();
  return {};
}

}  // namespace qb::json::detail
