// Members a newer version wrote that this build has no field for are kept in each record and
// written back. A change that comes from a window only knows the fields it shows, so a record
// handed in without any keeps those of the stored record it replaces, down to the records held in
// lists (a card's triggers, the stream setups), matched by id or else by what they hold.

#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "store/data/internal.hpp"
#include "store/item/json_tables.hpp"
#include "store/settings/json_tables.hpp"

namespace qb::store {

namespace {

using json::detail::is_optional;
template <class M>
using is_list = json::detail::is_vector<M>;
template <class M>
struct is_union : std::bool_constant<json::UnionType<M>> {};

template <class M>
consteval bool keeps_throughout();

template <class T>
consteval bool record_keeps_throughout() {
  return json::keeps_unknown<T>() &&
         std::apply(
             [](const auto&... f) {
               return (keeps_throughout<typename std::remove_cvref_t<decltype(f)>::member_type>() && ...);
             },
             json::Record<T>::fields);
}

template <class... A>
consteval bool alternatives_keep(const std::variant<A...>*) {
  return (record_keeps_throughout<A>() && ...);
}

// Whether every record inside M holds the members it does not know.
template <class M>
consteval bool keeps_throughout() {
  if constexpr (is_optional<M>::value || is_list<M>::value) return keeps_throughout<typename M::value_type>();
  else if constexpr (is_union<M>::value) return alternatives_keep(static_cast<const M*>(nullptr));
  else if constexpr (json::RecordType<M>) return record_keeps_throughout<M>();
  else return true;
}

// A record added later without a place for a newer version's members would lose them at a save.
static_assert(keeps_throughout<Item>() && keeps_throughout<Settings>(),
              "every record of the card and the settings keeps the members it does not know");

// Walks the record's key table, so a nested record added later is covered without a list here.
template <class T>
void keep_in(T& next, const T& stored);

// Lets go of every member no field reads, so two records compare by what this build knows.
template <class M>
void forget_unknown(M& v) {
  if constexpr (is_optional<M>::value) {
    if (v) forget_unknown(*v);
  } else if constexpr (is_list<M>::value) {
    for (auto& e : v) forget_unknown(e);
  } else if constexpr (is_union<M>::value) {
    std::visit([](auto& alt) { forget_unknown(alt); }, v);
  } else if constexpr (json::RecordType<M>) {
    if constexpr (json::keeps_unknown<M>()) json::kept_members(v).clear();
    std::apply([&](const auto&... f) { (forget_unknown(v.*(f.member)), ...); }, json::Record<M>::fields);
  }
}

template <class E>
void forget_id(E& e) {
  if constexpr (is_union<E>::value)
    std::visit(
        [](auto& alt) {
          if constexpr (requires { alt.id; }) alt.id.clear();
        },
        e);
  else if constexpr (requires { e.id; }) e.id.clear();
}

// Equal in every field this build knows, the entry's own id aside.
template <class E>
bool same_known(const E& a, const E& b) {
  E x = a, y = b;
  forget_unknown(x);
  forget_unknown(y);
  forget_id(x);
  forget_id(y);
  return x == y;
}

template <class M>
void keep_member(M& next, const M& stored);

// The entry's own id, or none for a record without one.
template <class E>
std::string_view id_of(const E& e) {
  if constexpr (is_union<E>::value)
    return std::visit(
        [](const auto& alt) -> std::string_view {
          if constexpr (requires { alt.id; }) return alt.id;
          else return {};
        },
        e);
  else if constexpr (requires { e.id; }) return e.id;
  else return {};
}

// Each record of the new list takes after the stored one it stands for: the one of its id,
// wherever either stands (an entry edited and moved in one save). An entry sent without an id
// takes after one equal in every known field (so an entry removed or added before it moves
// nothing); else, while the list kept its length, the one in its place that has no id either (an
// entry edited where it stands, in a file from before ids), or any one in its place when the
// caller sent no ids at all and nothing moved (every entry matched stands where it stood). So a
// new entry beside entries with ids never takes the members of one removed in the same save.
template <class E>
void keep_in_list(std::vector<E>& next, const std::vector<E>& stored) {
  std::vector<const E*> was(next.size(), nullptr);
  std::vector<bool> taken(stored.size(), false);
  auto take = [&](std::size_t i, std::size_t j) {
    was[i] = &stored[j];
    taken[j] = true;
  };
  for (std::size_t i = 0; i < next.size(); ++i) {
    if (id_of(next[i]).empty()) continue;
    for (std::size_t j = 0; j < stored.size() && !was[i]; ++j)
      if (!taken[j] && id_of(stored[j]) == id_of(next[i])) take(i, j);
  }
  const auto open = [&](std::size_t i, std::size_t j) { return !was[i] && !taken[j] && id_of(next[i]).empty(); };
  for (std::size_t i = 0; i < next.size(); ++i)
    for (std::size_t j = 0; j < stored.size() && !was[i]; ++j)
      if (open(i, j) && same_known(next[i], stored[j])) take(i, j);
  if (next.size() == stored.size()) {
    bool no_ids = true, in_place = true;
    for (std::size_t i = 0; i < next.size(); ++i) {
      no_ids = no_ids && id_of(next[i]).empty();
      in_place = in_place && (!was[i] || was[i] == &stored[i]);
    }
    for (std::size_t i = 0; i < next.size(); ++i)
      if (open(i, i) && (id_of(stored[i]).empty() || (no_ids && in_place))) take(i, i);
  }
  for (std::size_t i = 0; i < next.size(); ++i)
    if (was[i]) keep_member(next[i], *was[i]);
}

template <class M>
void keep_member(M& next, const M& stored) {
  if constexpr (is_optional<M>::value) {
    if (next && stored) keep_member(*next, *stored);
  } else if constexpr (is_list<M>::value) {
    using E = typename M::value_type;
    if constexpr (json::RecordType<E> || is_union<E>::value) keep_in_list(next, stored);
  } else if constexpr (is_union<M>::value) {
    // A trigger now of another kind keeps nothing of the one it replaced.
    if (next.index() == stored.index())
      std::visit([&](auto& alt) { keep_in(alt, std::get<std::remove_cvref_t<decltype(alt)>>(stored)); }, next);
  } else if constexpr (json::RecordType<M>) {
    keep_in(next, stored);
  }
}

template <class T>
void keep_in(T& next, const T& stored) {
  if constexpr (json::keeps_unknown<T>()) {
    auto& kept = json::kept_members(next);
    if (kept.empty()) kept = json::kept_members(stored);
  }
  std::apply([&](const auto&... f) { (keep_member(next.*(f.member), stored.*(f.member)), ...); },
             json::Record<T>::fields);
}

}  // namespace

void keep_unknown_members(Item& next, const Item& stored) { keep_in(next, stored); }

void keep_unknown_members(Settings& next, const Settings& stored) { keep_in(next, stored); }

}  // namespace qb::store
