#pragma once
// Key-table records: one table per record drives its readers (value, text and buffered
// sources), its three writers and its key lookup. See json/json.hpp for how to declare one.

#include <algorithm>
#include <array>
#include <concepts>
#include <cfloat>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "json/fast_text.hpp"
#include "json/sources.hpp"
#include "json/write.hpp"

namespace qb::json {

// Specialise these for your types (see json.hpp).
template <class T>
struct Record;  // name, fields [, defaults(), word]
template <class T>
struct Enum;  // words
template <class T>
struct Union;  // name, tag; T is a std::variant of records with `word`
template <class T>
struct Codec;  // read(In), write(TextWriter&, const T&), to_value(const T&)

template <class T>
concept RecordType = requires {
  Record<T>::fields;
  Record<T>::name;
};
template <class T>
concept EnumType = requires {
  Enum<T>::words;
};
template <class T>
concept UnionType = requires {
  Union<T>::name;
  Union<T>::tag;
};
template <class T>
concept CodecType = requires {
  sizeof(Codec<T>);
};

// What a field takes when its key (or its element of the array form) is absent.
enum class Missing : std::uint8_t {
  defaults,  // the field of the record's default (Record<T>::defaults(), else T{})
  fixed,     // the field's own literal default (`or_value`)
  optional,  // none in the object form; the array form needs the element
  required,  // "missing field `k`"; the array form needs the element
};

namespace detail {
template <class M>
struct is_optional : std::false_type {};
template <class X>
struct is_optional<std::optional<X>> : std::true_type {};
template <class M>
struct is_vector : std::false_type {};
template <class M>
struct is_map : std::false_type {};
template <class X, class C, class A>
struct is_map<std::map<std::string, X, C, A>> : std::true_type {};
template <class X, class A>
struct is_vector<std::vector<X, A>> : std::true_type {};

template <class M>
struct literal {
  using type = std::monostate;
};
template <class M>
requires(std::is_arithmetic_v<M> || std::is_enum_v<M>) struct literal<M> {
  using type = M;
};
template <>
struct literal<std::string> {
  using type = std::string_view;
};
template <class X>
struct literal<std::optional<X>> {
  using type = typename literal<X>::type;
};
}  // namespace detail

template <class M>
using literal_t = typename detail::literal<M>::type;

template <class T, class M>
struct Field {
  using record_type = T;
  using member_type = M;

  std::string_view key;
  M T::*member;
  Missing missing = Missing::defaults;
  bool omit_empty_ = false;    // left out of the written forms when none
  bool omit_default_ = false;  // left out of the written forms when equal to M{}
  std::string_view alias{};    // a second key read as this field (errors name `key`)
  literal_t<M> fixed{};

  constexpr Field required() const {
    auto f = *this;
    f.missing = Missing::required;
    return f;
  }
  constexpr Field optional() const {
    static_assert(detail::is_optional<M>::value, "optional() needs a std::optional member");
    auto f = *this;
    f.missing = Missing::optional;
    return f;
  }
  constexpr Field or_value(literal_t<M> v) const {
    auto f = *this;
    f.missing = Missing::fixed;
    f.fixed = v;
    return f;
  }
  constexpr Field omit_empty() const {
    static_assert(detail::is_optional<M>::value, "omit_empty() needs a std::optional member");
    auto f = *this;
    f.omit_empty_ = true;
    return f;
  }
  // Left out when empty: "", [], false, 0 (for records whose absent keys read as exactly that).
  constexpr Field omit_default() const {
    auto f = *this;
    f.omit_default_ = true;
    return f;
  }
  constexpr Field also(std::string_view other_key) const {
    auto f = *this;
    f.alias = other_key;
    return f;
  }
};

template <class T, class M>
constexpr Field<T, M> field(std::string_view key, M T::*member) {
  return {key, member};
}

// ---- table queries ----

template <RecordType T>
constexpr std::size_t field_count() {
  return std::tuple_size_v<std::remove_cvref_t<decltype(Record<T>::fields)>>;
}

// The field index of `key` (exact bytes), or field_count<T>() for a key the record skips.
template <RecordType T>
constexpr std::size_t field_index_by_scan(std::string_view key) {
  std::size_t found = field_count<T>();
  std::size_t i = 0;
  std::apply(
      [&](const auto&... f) {
        ((found == field_count<T>() && (f.key == key || (!f.alias.empty() && f.alias == key)) ? found = i : 0, ++i),
         ...);
      },
      Record<T>::fields);
  return found;
}

namespace detail {

// A key's slot in a record's key table: from its length and its first and last bytes, which
// tell every key of one record apart once the table size is chosen well (below).
constexpr std::size_t key_slot(std::string_view key, std::size_t size) {
  if (key.empty()) return 0;
  return (key.size() * 31 + static_cast<unsigned char>(key.front()) * 7 + static_cast<unsigned char>(key.back())) %
         size;
}

// Every key and alias of a record, each in a slot of its own, in the smallest table (of at most
// 8 × the keys) where none collide; `size` 0 when there is none, and lookups scan the table.
template <RecordType T>
struct KeyTable {
  static constexpr std::size_t n = field_count<T>();
  static constexpr std::size_t kMax = 8 * (2 * n + 1);
  // Kept as bytes and lengths: g++ 12 refuses a table of string views read in a constant
  // expression.
  std::array<const char*, kMax> key{};
  std::array<std::size_t, kMax> length{};
  std::array<std::uint8_t, kMax> index{};
  std::size_t size = 0;

  constexpr bool holds(std::size_t slot, std::string_view k) const {
    if (length[slot] != k.size()) return false;
    // Keys are a few bytes long: a loop costs less than a call to memcmp.
    for (std::size_t i = 0; i < k.size(); ++i)
      if (key[slot][i] != k[i]) return false;
    return true;
  }

  static constexpr KeyTable build() {
    std::array<std::string_view, 2 * n + 1> all{};
    std::array<std::uint8_t, 2 * n + 1> of{};
    std::size_t count = 0, i = 0;
    std::apply(
        [&](const auto&... f) {
          ((all[count] = f.key, of[count++] = static_cast<std::uint8_t>(i),
            f.alias.empty() ? void() : void((all[count] = f.alias, of[count++] = static_cast<std::uint8_t>(i))), ++i),
           ...);
        },
        Record<T>::fields);
    KeyTable t;
    for (std::size_t size = count ? count : 1; size <= kMax; ++size) {
      std::array<bool, kMax> used{};
      bool clash = false;
      for (std::size_t k = 0; k < count && !clash; ++k) {
        std::size_t slot = key_slot(all[k], size);
        clash = used[slot];
        used[slot] = true;
      }
      if (clash) continue;
      t.size = size;
      for (std::size_t k = 0; k < count; ++k) {
        const std::size_t slot = key_slot(all[k], size);
        t.key[slot] = all[k].data();
        t.length[slot] = all[k].size();
        t.index[slot] = of[k];
      }
      return t;
    }
    return t;
  }
};

template <RecordType T>
inline constexpr KeyTable<T> key_table = KeyTable<T>::build();

}  // namespace detail

template <RecordType T>
constexpr std::size_t field_index(std::string_view key) {
  constexpr auto& t = detail::key_table<T>;
  if constexpr (t.size == 0) {
    return field_index_by_scan<T>(key);
  } else {
    std::size_t slot = detail::key_slot(key, t.size);
    return !key.empty() && t.holds(slot, key) ? t.index[slot] : field_count<T>();
  }
}

// The keys in table order (an alias is not listed).
template <RecordType T>
constexpr std::array<std::string_view, field_count<T>()> field_keys() {
  std::array<std::string_view, field_count<T>()> keys{};
  std::size_t i = 0;
  std::apply([&](const auto&... f) { ((keys[i++] = f.key), ...); }, Record<T>::fields);
  return keys;
}

// A record that refuses keys outside its table ("unknown field `k`, expected ...") declares
// `static constexpr bool deny_unknown = true;`.
template <RecordType T>
constexpr bool denies_unknown() {
  if constexpr (requires { Record<T>::deny_unknown; }) return Record<T>::deny_unknown;
  else return false;
}

template <RecordType T>
constexpr bool is_variant_record() {
  return requires { Record<T>::word; };
}

// "struct Item"; built once, as every record read names it.
template <RecordType T>
const std::string& expecting() {
  static const std::string text =
      std::string(is_variant_record<T>() ? "struct variant " : "struct ") + std::string(Record<T>::name);
  return text;
}
// "struct Look with 11 elements"
template <RecordType T>
std::string array_text() {
  return elements_text(expecting<T>(), field_count<T>());
}

template <RecordType T>
T make_default() {
  if constexpr (requires { Record<T>::defaults(); }) return Record<T>::defaults();
  else return T{};
}

// Converts to the record's default, so that emplacing one builds it where it stays: a card is
// well over a kilobyte, and building it apart and moving it in doubled the cost of reading it.
template <RecordType T>
struct Defaulted {
  operator T() const { return make_default<T>(); }
};

template <EnumType E>
constexpr std::string_view word_of(E e) {
  return Enum<E>::words[static_cast<std::size_t>(e)];
}

namespace detail {

template <class U>
struct union_alts;
template <class... A>
struct union_alts<std::variant<A...>> {
  static constexpr std::array<std::string_view, sizeof...(A)> words{Record<A>::word...};
};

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

// ---- the quick pass over text (json/fast_text.hpp) ----
// The same steps as the readers above on the shapes FastText takes, each failure a plain false:
// the caller then reads the record again with the careful reader, which words the refusal.

template <class M>
bool quick_in_place(FastText& t, M& slot);
template <RecordType T>
bool quick_members(FastText& t, T& out, std::string_view tag_key);

template <class M>
bool quick_int(const Number& n, M& out) {
  switch (n.cls) {
    case Number::Class::u64:
      if (n.u > static_cast<std::uint64_t>(std::numeric_limits<M>::max())) return false;
      out = static_cast<M>(n.u);
      return true;
    case Number::Class::i64:
      if constexpr (std::is_signed_v<M>) {
        if (n.i < static_cast<std::int64_t>(std::numeric_limits<M>::min())) return false;
        out = static_cast<M>(n.i);
        return true;
      }
      return false;
    case Number::Class::f64: break;
  }
  return false;
}

template <class T, std::size_t... I>
bool quick_field_at(std::size_t idx, T& out, FastText& t, std::index_sequence<I...>) {
  bool ok = false;
  (void)t, (void)out;
  (void)((idx == I ? (ok = quick_in_place(t, out.*(std::get<I>(Record<T>::fields).member)), true) : false) || ...);
  return ok;
}

template <RecordType T>
bool quick_record(FastText& t, T& out) {
  return t.enter('{') && quick_members(t, out, {});
}

template <RecordType T>
constexpr auto key_patterns() {
  return std::apply([](const auto&... f) { return std::array<KeyPattern, field_count<T>()>{KeyPattern(f.key)...}; },
                    Record<T>::fields);
}

// The members that stand in table order, the order the writers put them in, each read straight
// into its field; absent keys are passed over. `go` stays true when a key out of that order is
// next, for the loop in quick_members to take.
template <RecordType T, std::size_t... I>
bool quick_in_order(FastText& t, T& out, std::array<bool, field_count<T>()>& seen, std::size_t& seen_count, bool& go,
                    std::string_view tag_key, std::index_sequence<I...>) {
  static constexpr auto keys = key_patterns<T>();
  bool ok = true, bad = false;
  const auto step = [&](auto index) {
    constexpr std::size_t J = decltype(index)::value;
    // A variant's key that is also its union's tag can never be set: the tag takes the member.
    if (!go || !ok || (!tag_key.empty() && same_text(keys[J].key, tag_key)) || !t.key_is(keys[J])) return;
    seen[J] = true;
    ++seen_count;
    ok = quick_in_place(t, out.*(std::get<J>(Record<T>::fields).member)) && (go = t.more('}', bad), !bad);
  };
  (step(std::integral_constant<std::size_t, I>{}), ...);
  return ok;
}

// An object's members into `out`, which holds the record's defaults: a record just opened
// (`tag_key` empty), or a union's members after its tag, which must come first.
template <RecordType T>
bool quick_members(FastText& t, T& out, std::string_view tag_key) {
  constexpr std::size_t n = field_count<T>();
  std::array<bool, n> seen{};
  std::size_t seen_count = 0;
  bool bad = false;
  bool go = tag_key.empty() ? !t.empty('}') : t.more('}', bad);
  if (bad || !quick_in_order(t, out, seen, seen_count, go, tag_key, std::make_index_sequence<n>{})) return false;
  // Every field in order, the writers' usual case: none is left to fill.
  if (!go && seen_count == n) return true;
  while (go) {
    std::string_view key;
    if (!t.key(key) || (!tag_key.empty() && same_text(key, tag_key))) return false;
    const std::size_t idx = field_index<T>(key);
    // Unlisted keys are skipped and repeated ones refused by the careful reader.
    if (idx == n || seen[idx]) return false;
    seen[idx] = true;
    if (!quick_field_at(idx, out, t, std::make_index_sequence<n>{})) return false;
    go = t.more('}', bad);
    if (bad) return false;
  }
  return fill_unseen(seen, out);
}

template <class U, std::size_t... I>
bool quick_variant(FastText& t, U& slot, std::size_t tag, std::index_sequence<I...>) {
  bool ok = false;
  (void)((tag == I ? (ok = quick_members(t, slot.template emplace<I>(Defaulted<std::variant_alternative_t<I, U>>{}),
                                         Union<U>::tag),
                      true)
                   : false) ||
         ...);
  return ok;
}

template <class M>
bool quick_in_place(FastText& t, M& slot) {
  if constexpr (is_optional<M>::value) {
    using X = typename M::value_type;
    if (t.peek() == 'n') {
      if (!t.word("null")) return false;
      slot.reset();
      return true;
    }
    if constexpr (RecordType<X>) {
      slot.emplace(Defaulted<X>{});
      return quick_record(t, *slot);
    } else {
      slot.emplace();
      return quick_in_place(t, *slot);
    }
  } else if constexpr (RecordType<M>) {
    slot = make_default<M>();
    return quick_record(t, slot);
  } else if constexpr (std::is_same_v<M, bool>) {
    return t.boolean(slot);
  } else if constexpr (std::is_same_v<M, std::string>) {
    return t.string_into(slot);
  } else if constexpr (std::is_integral_v<M>) {
    Number n;
    return t.number(n) && quick_int(n, slot);
  } else if constexpr (std::is_same_v<M, float> || std::is_same_v<M, double>) {
    Number n;
    if (!t.number(n)) return false;
    if constexpr (std::is_same_v<M, float>) slot = to_f32(n);
    else slot = to_f64(n);
    return true;
  } else if constexpr (is_vector<M>::value) {
    using X = typename M::value_type;
    slot.clear();
    if (!t.enter('[')) return false;
    if (t.empty(']')) return true;
    bool bad = false;
    do {
      if constexpr (RecordType<X>) {
        slot.emplace_back(Defaulted<X>{});
        if (!quick_record(t, slot.back())) return false;
      } else {
        slot.emplace_back();
        if (!quick_in_place(t, slot.back())) return false;
      }
    } while (t.more(']', bad));
    return !bad;
  } else if constexpr (EnumType<M>) {
    std::string_view s;
    if (!t.string(s)) return false;
    for (std::size_t i = 0; i < Enum<M>::words.size(); ++i) {
      if (same_text(Enum<M>::words[i], s)) {
        slot = static_cast<M>(i);
        return true;
      }
    }
    return false;
  } else if constexpr (UnionType<M>) {
    constexpr auto& words = union_alts<M>::words;
    std::string_view key, word;
    if (!t.enter('{') || !t.key(key) || !same_text(key, Union<M>::tag) || !t.string(word)) return false;
    for (std::size_t i = 0; i < words.size(); ++i)
      if (same_text(words[i], word))
        return quick_variant(t, slot, i, std::make_index_sequence<std::variant_size_v<M>>{});
    return false;
  } else {
    // Maps, codecs and raw values: the careful reader's alone.
    return false;
  }
}

// One record at the reader's position; on false the reader stands where it stood.
template <RecordType T>
bool quick_read(TextReader& r, T& out) {
  FastText t(r);
  if (!t.usable()) return false;
  const auto mark = r.mark();
  if (quick_record(t, out)) {
    t.commit();
    return true;
  }
  r.rewind(mark);
  return false;
}

template <class In>
EndMark end_of(const In& in) {
  if constexpr (requires { in.end_offset(); }) return EndMark{&in.reader(), in.end_offset(), std::nullopt};
  else if constexpr (requires { in.end_mark(); }) return in.end_mark();
  else return EndMark{};
}

// One reader per alternative, picked by the tag, each reading straight into the union it returns:
// no placeholder answer assigned over and no record moved out of an Expected (g++ 12 took both
// for reads of an unset alternative).
template <class U, std::size_t... I>
Expected<U> read_variant(std::size_t tag, const Content& rest, EndMark end, std::index_sequence<I...>) {
  using Reader = Expected<U> (*)(const Content&, EndMark);
  static constexpr Reader readers[] = {+[](const Content& rest, EndMark end) -> Expected<U> {
    using A = std::variant_alternative_t<I, U>;
    Expected<U> out(std::in_place, std::in_place_index<I>, make_default<A>());
    if (auto r = read_record_into(ContentIn(rest, end), std::get<I>(*out)); !r) return unexpected(std::move(r.error()));
    return out;
  }...};
  if (tag >= sizeof...(I)) return unexpected(custom("no variant"));
  return readers[tag](rest, end);
}

template <UnionType U>
const std::string& union_expecting() {
  static const std::string text = std::string("internally tagged enum ") + std::string(Union<U>::name);
  return text;
}

// The members after the tag, read straight into the variant's record; false on anything the
// buffered route below must judge (an error, a repeated tag), which then reads it again.
template <RecordType T>
bool read_rest_of_object(TextIn& in, T& out, std::string_view tag_key) {
  constexpr std::size_t n = field_count<T>();
  std::array<bool, n> seen{};
  std::string_view key;
  for (;;) {
    auto more = in.next_key(key);
    if (!more) return false;
    if (!*more) break;
    if (key == tag_key) return false;
    std::size_t idx = field_index<T>(key);
    if (idx == n) {
      // Buffered and dropped, as the buffered route does: that spends the nesting budget.
      if (denies_unknown<T>() || !in.value().buffer()) return false;
      continue;
    }
    if (seen[idx]) return false;
    seen[idx] = true;
    if (!read_field_at(idx, out, in.value(), std::make_index_sequence<n>{})) return false;
  }
  in.close();
  return fill_unseen(seen, out);
}

// The usual text of a union, an object whose first key is the tag (as the writers put it), read
// without buffering its members; none for any other text or any failure.
template <UnionType U, std::size_t... I>
std::optional<U> read_union_direct(TextIn in, std::index_sequence<I...>) {
  constexpr std::string_view tag_key = Union<U>::tag;
  auto shape = in.open(union_expecting<U>());
  if (!shape || *shape != Shape::object) return std::nullopt;
  std::string_view key;
  auto more = in.next_key(key);
  if (!more || !*more || key != tag_key) return std::nullopt;
  auto tag = in.value().tag(union_alts<U>::words);
  if (!tag) return std::nullopt;
  std::optional<U> out;
  (void)((*tag == I ? (out.emplace(std::in_place_index<I>, Defaulted<std::variant_alternative_t<I, U>>{}),
                       read_rest_of_object(in, std::get<I>(*out), tag_key) || (out.reset(), false))
                    : false) ||
         ...);
  return out;
}

template <UnionType U, class In>
Expected<U> read_union(In in) {
  constexpr auto& words = union_alts<U>::words;
  constexpr std::string_view tag_key = Union<U>::tag;
  if constexpr (std::is_same_v<In, TextIn>) {
    auto mark = in.reader().mark();
    if (auto u = read_union_direct<U>(TextIn(in.reader()), std::make_index_sequence<std::variant_size_v<U>>{}))
      return std::move(*u);
    in.reader().rewind(mark);
  }
  auto shape = in.open(union_expecting<U>());
  if (!shape) return unexpected(std::move(shape.error()));
  std::optional<std::size_t> tag;
  Content rest;
  if (*shape == Shape::object) {
    Content::Members members;
    std::string_view key;
    for (;;) {
      auto more = in.next_key(key);
      if (!more) return unexpected(std::move(more.error()));
      if (!*more) break;
      if (key == tag_key) {
        if (tag) return unexpected(in.duplicate(key));
        auto t = in.value().tag(words);
        if (!t) return unexpected(std::move(t.error()));
        tag = *t;
        continue;
      }
      std::string k(key);
      auto c = in.value().buffer();
      if (!c) return unexpected(std::move(c.error()));
      members.emplace_back(std::move(k), std::move(*c));
    }
    in.close();
    if (!tag) return unexpected(in.missing(tag_key));
    rest = Content(std::move(members));
  } else {
    auto more = in.next_element();
    if (!more) return unexpected(std::move(more.error()));
    if (!*more) {
      in.close();
      return unexpected(in.missing(tag_key));
    }
    auto t = in.value().tag(words);
    if (!t) return unexpected(std::move(t.error()));
    tag = *t;
    Content::Elements elements;
    for (;;) {
      auto next = in.next_element();
      if (!next) return unexpected(std::move(next.error()));
      if (!*next) break;
      auto c = in.value().buffer();
      if (!c) return unexpected(std::move(c.error()));
      elements.push_back(std::move(*c));
    }
    in.close();
    rest = Content(std::move(elements));
  }
  return read_variant<U>(*tag, rest, end_of(in), std::make_index_sequence<std::variant_size_v<U>>{});
}

// ---- writers ----

template <class M>
void write_any(TextWriter& w, const M& v);
template <class M>
Value value_any(const M& v);

template <class F, class T>
bool left_out(const F& f, const T& v) {
  using M = typename F::member_type;
  if (f.omit_default_) {
    if constexpr (std::equality_comparable<M> && std::is_default_constructible_v<M>) {
      if (v.*(f.member) == M{}) return true;
    }
  }
  if constexpr (is_optional<M>::value) return f.omit_empty_ && !(v.*(f.member));
  else return false;
}

template <RecordType T>
void write_fields(TextWriter& w, const T& v) {
  std::apply([&](const auto&... f) { ((left_out(f, v) ? void() : (w.key(f.key), write_any(w, v.*(f.member)))), ...); },
             Record<T>::fields);
}

template <RecordType T>
void put_fields(Object& o, const T& v) {
  std::apply(
      [&](const auto&... f) {
        ((left_out(f, v) ? void() : void(o.insert_or_assign(std::string(f.key), value_any(v.*(f.member))))), ...);
      },
      Record<T>::fields);
}

template <class M>
void write_any(TextWriter& w, const M& v) {
  if constexpr (is_optional<M>::value) {
    if (v) write_any(w, *v);
    else w.null();
  } else if constexpr (std::is_same_v<M, bool>) {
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

inline Value float_value(double d) { return d - d == 0 ? Value(d) : Value(); }

template <class M>
Value value_any(const M& v) {
  if constexpr (is_optional<M>::value) {
    return v ? value_any(*v) : Value();
  } else if constexpr (std::is_same_v<M, bool> || std::is_same_v<M, std::string> || std::is_integral_v<M>) {
    return Value(v);
  } else if constexpr (std::is_same_v<M, float> || std::is_same_v<M, double>) {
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

}  // namespace detail

// ---- entry points ----

// The value routes: a command argument the caller keeps, or a value handed over (its texts
// are moved out). Keys are visited in byte order; errors carry no position.
template <class T>
Expected<T> read_value(const Value& v) {
  return detail::read<T>(ValueIn(v, false));
}
template <class T>
Expected<T> read_value(Value&& v) {
  return detail::read<T>(ValueIn(v, true));
}
// The text route at the reader's position; the reader ends just past the value.
template <class T>
Expected<T> read_text(TextReader& r) {
  return detail::read<T>(TextIn(r));
}
// The text route over a whole document: only blanks may follow the value.
template <class T>
Expected<T> read_text(std::string_view text) {
  TextReader r(text);
  auto v = read_text<T>(r);
  if (!v) return v;
  if (auto f = r.finish(); !f) return unexpected(std::move(f.error()));
  return v;
}
// The buffered form (tip-service messages); `end` positions errors when the tree came from text.
template <class T>
Expected<T> read_content(const Content& c, std::optional<Position> end = std::nullopt) {
  return detail::read<T>(ContentIn(c, EndMark{nullptr, 0, end}));
}

// The written forms.
template <class T>
void write(TextWriter& w, const T& v) {
  detail::write_any(w, v);
}
template <class T>
std::string write_compact(const T& v) {
  std::string out;
  auto w = TextWriter::compact(out);
  detail::write_any(w, v);
  return out;
}
template <class T>
std::string write_pretty(const T& v, std::string_view indent = "  ") {
  std::string out;
  auto w = TextWriter::pretty(out, indent);
  detail::write_any(w, v);
  return out;
}
template <class T>
Value to_value(const T& v) {
  return detail::value_any(v);
}

}  // namespace qb::json
