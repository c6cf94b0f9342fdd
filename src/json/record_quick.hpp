#pragma once
// The quick pass over text (json/fast_text.hpp): the same steps as the careful readers on the
// shapes FastText takes, each failure a plain false; the caller then reads the record again
// with the careful reader, which words the refusal. Part of json/record.hpp, the header to include.

#include <array>
#include <cstdint>
#include <limits>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "json/fast_text.hpp"
#include "json/record_read.hpp"

namespace qb::json::detail {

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

}  // namespace qb::json::detail
