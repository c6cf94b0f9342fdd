#pragma once
// Reading a tagged union: its usual text straight into the alternative the tag names, any
// other form through its buffered members. Part of json/record.hpp, the header to include.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "json/record_read.hpp"

namespace qb::json::detail {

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
      // Buffered and dropped, as the buffered route does: that spends the nesting budget. A record
      // that keeps such members is read by that route, which holds them.
      if (denies_unknown<T>() || keeps_unknown<T>() || !in.value().buffer()) return false;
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

}  // namespace qb::json::detail
