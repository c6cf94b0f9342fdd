#pragma once
// Key-table records: one table per record drives its readers (value, text and buffered
// sources), its three writers and its key lookup. See json/json.hpp for how to declare one.
// The parts, each read on its own: the table (record_table.hpp), the careful readers
// (record_read.hpp), the quick pass over text (record_quick.hpp), tagged unions
// (record_union.hpp) and the writers (record_write.hpp); the entry points are here.

#include <optional>
#include <string>
#include <string_view>

#include "json/record_quick.hpp"
#include "json/record_read.hpp"
#include "json/record_table.hpp"
#include "json/record_union.hpp"
#include "json/record_write.hpp"

namespace qb::json {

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

namespace detail {
template <class P>
struct member_pointer;
template <class T, class M>
struct member_pointer<M T::*> {
  using record = T;
  using type = M;
};
}  // namespace detail

// One field of a record, read from an object by the key and type its table gives, the other
// keys left unread: for a record that is passed on as it came and of which only a part is read.
// A missing key reads as the member's empty value, or fails when the field is required.
template <auto Member>
Expected<typename detail::member_pointer<decltype(Member)>::type> read_field(const Value& object) {
  using T = typename detail::member_pointer<decltype(Member)>::record;
  using M = typename detail::member_pointer<decltype(Member)>::type;
  std::optional<Expected<M>> out;
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              if constexpr (std::is_same_v<decltype(f.member), decltype(Member)>) {
                if (out || f.member != Member) return;
                const Value* v = object.find(f.key);
                if (v == nullptr && !f.alias.empty()) v = object.find(f.alias);
                if (v != nullptr) out = detail::read<M>(ValueIn(*v, false));
                else if (f.missing == Missing::required) out = unexpected(missing_field(f.key));
                else out = M{};
              }
            }(),
            ...);
      },
      Record<T>::fields);
  if (!out) return unexpected(custom("the record's table has no such field"));
  return std::move(*out);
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
