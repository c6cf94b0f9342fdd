#pragma once
// A record's key table and what is asked of it: the traits a type specialises, the field
// builder, and the lookups by key. Part of json/record.hpp, the header to include.

#include <array>
#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include <boost/pfr/core.hpp>

#include "json/error.hpp"
#include "json/value.hpp"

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

namespace detail {
// 1 when both name one member of one record (pointers of other types name other members).
template <class A, class B>
constexpr int same_member(A a, B b) {
  if constexpr (std::is_same_v<A, B>) return a == b ? 1 : 0;
  else return 0;
}
// Each member pointer of the tuple named exactly once in it.
template <class Tuple>
constexpr bool named_once(const Tuple& all) {
  return std::apply(
      [](const auto&... a) {
        [[maybe_unused]] auto once = [&](const auto& x) { return (same_member(x, a) + ... + 0) == 1; };
        return (once(a) && ... && true);
      },
      all);
}
// The member pointers a record's table names: its fields', its `unknown` object's, its `unkeyed`.
template <class T, class R>
constexpr auto named_members() {
  auto fields = std::apply([](const auto&... f) { return std::tuple{f.member...}; }, R::fields);
  auto kept = [] {
    if constexpr (requires { R::unknown; }) return std::tuple{R::unknown};
    else if constexpr (requires(T & v) {
                         { v.unknown } -> std::same_as<Object&>;
                       })
      return std::tuple{&T::unknown};
    else return std::tuple{};
  }();
  auto unkeyed = [] {
    if constexpr (requires { R::unkeyed; }) return R::unkeyed;
    else return std::tuple{};
  }();
  return std::tuple_cat(fields, kept, unkeyed);
}
}  // namespace detail

// Every member of a record has a key, is the `unknown` object, or is listed in the table as
// `static constexpr auto unkeyed = std::tuple{&T::member, ...};`, and the table names each member
// once: a member added without a key, or a key line copied that still names the old member,
// fails the build here instead of being left out of every written form. A record that only adds
// a name to a base names it as `using keyed_as = Base;`, and its base's members are counted.
template <class T>
consteval bool every_member_keyed() {
  using R = Record<T>;
  constexpr auto named = detail::named_members<T, R>();
  static_assert(detail::named_once(named), "the key table names one member twice (a key line copied?)");
  constexpr std::size_t members = [] {
    if constexpr (requires { typename R::keyed_as; }) return boost::pfr::tuple_size_v<typename R::keyed_as>;
    else return boost::pfr::tuple_size_v<T>;
  }();
  static_assert(std::tuple_size_v<decltype(named)> == members,
                "a member of this record has no key and is not listed as unkeyed");
  return true;
}

// A record that every site fills whole by one designated initializer: no member has a default
// initializer of its own, so -Werror=missing-field-initializers fails a fill that leaves one
// out. Checked by value (T{} holds each member's value-initialised value), so a default equal to
// that value (`bool b = false;`, `int n{}`) is not seen here: the compiler cannot tell it apart.
template <class T>
consteval bool no_member_defaults() {
  T v{};
  return std::apply([](const auto&... m) { return ((m == std::remove_cvref_t<decltype(m)>{}) && ... && true); },
                    boost::pfr::structure_tie(v));
}

template <class T>
concept RecordType = requires {
  Record<T>::fields;
  Record<T>::name;
}
&&every_member_keyed<T>();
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

// What a number outside its field's range becomes where the record is made whole
// (json::hold_to_ranges, json/record_ranges.hpp).
enum class Bounds : std::uint8_t {
  none,
  clamp,             // the nearer bound; not a number takes the lower bound
  odd_to_default,    // clamped when finite; infinite or not a number takes the record default's
  below_to_default,  // below the lower bound takes the record default's; above, the upper bound
  edit_only          // kept as read: the windows edit it within the range, a value set by hand stays
};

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
  Bounds bounds = Bounds::none;
  double range_min = 0, range_max = 0;  // with `bounds`; written beside the shape for the windows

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
  // The bounds the record holds this number to; the windows' fields and sliders read them too.
  constexpr Field range(double lo, double hi) const {
    static_assert(std::is_arithmetic_v<M> && !std::is_same_v<M, bool>, "range() needs a number member");
    auto f = *this;
    f.bounds = Bounds::clamp;
    f.range_min = lo;
    f.range_max = hi;
    return f;
  }
  constexpr Field odd_to_default() const {
    static_assert(std::is_floating_point_v<M>, "odd_to_default() needs a floating-point member");
    auto f = *this;
    f.bounds = Bounds::odd_to_default;
    return f;
  }
  // The range the windows' field edits the number in; the record keeps any value it reads.
  constexpr Field edit_range(double lo, double hi) const {
    auto f = range(lo, hi);
    f.bounds = Bounds::edit_only;
    return f;
  }
  constexpr Field below_to_default() const {
    auto f = *this;
    f.bounds = Bounds::below_to_default;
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

// A record keeps the members it has no field for (those a newer version wrote), so that a save
// writes them back, whenever it has somewhere to hold them: a member `json::Object unknown`, or
// the object its table names (`static constexpr auto unknown = &T::unknown;`).
template <RecordType T>
constexpr bool keeps_unknown() {
  return requires { Record<T>::unknown; }
  || requires(T & v) {
    { v.unknown } -> std::same_as<Object&>;
  };
}

template <RecordType T>
auto& kept_members(T& v) {
  if constexpr (requires { Record<T>::unknown; }) return v.*(Record<T>::unknown);
  else return v.unknown;
}
template <RecordType T>
const auto& kept_members(const T& v) {
  if constexpr (requires { Record<T>::unknown; }) return v.*(Record<T>::unknown);
  else return v.unknown;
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

}  // namespace detail

}  // namespace qb::json
