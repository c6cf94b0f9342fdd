// Members a newer version wrote that this build has no field for are kept in each record and
// written back. A change that comes from a window only knows the fields it shows, so a record
// handed in without any keeps those of the stored record it replaces.

#include <tuple>

#include "store/data/internal.hpp"
#include "store/item/json_tables.hpp"
#include "store/settings/json_tables.hpp"

namespace qb::store {

namespace {

// Walks the record's key table, so a nested record added later is covered without a list here.
template <class T>
void keep_in(T& next, const T& stored);

template <class M>
void keep_member(M& next, const M& stored) {
  if constexpr (json::detail::is_optional<M>::value) {
    if (next && stored) keep_member(*next, *stored);
  } else if constexpr (json::RecordType<M>) {
    keep_in(next, stored);
  }
}

template <class T>
void keep_in(T& next, const T& stored) {
  if constexpr (json::keeps_unknown<T>())
    if (next.unknown.empty()) next.unknown = stored.unknown;
  std::apply([&](const auto&... f) { (keep_member(next.*(f.member), stored.*(f.member)), ...); },
             json::Record<T>::fields);
}

}  // namespace

void keep_unknown_members(Item& next, const Item& stored) { keep_in(next, stored); }

void keep_unknown_members(Settings& next, const Settings& stored) {
  keep_in(next, stored);
  // A list's records are matched by id: the stored one a window's copy stands for.
  for (auto& preset : next.stream_presets)
    for (const auto& was : stored.stream_presets)
      if (was.id == preset.id) keep_in(preset, was);
}

}  // namespace qb::store
