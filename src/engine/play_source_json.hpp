/*
 * Maps struct members to JSON keys at compile time, so that `json::write_compact` can turn a
 * source or an activity entry into text. Each source type has a record with its own word, and the
 * union over `PlaySource` names the key that tells them apart. An activity entry has a source
 * among its fields, so writing one goes through the union too.
 */
#pragma once
// The key tables of a play's source and of the activity entry, as the windows read them.

#include "engine/play_source.hpp"
#include "json/record.hpp"

namespace qb::json {
template <>
struct Record<engine::ManualSource> {
  // The same word stands in the array of `source_type`; the two lists are separate, so change both
  // together.
  static constexpr std::string_view name = "ManualSource", word = "manual";
  static constexpr auto fields = std::tuple{};
};
template <>
struct Record<engine::HotkeySource> {
  static constexpr std::string_view name = "HotkeySource", word = "hotkey";
  static constexpr auto fields = std::tuple{};
};
template <>
struct Record<plays::RemoteSource> {
  static constexpr std::string_view name = "RemoteSource", word = "remote";
  static constexpr auto fields = std::tuple{};
};
template <>
struct Record<plays::ApiSource> {
  static constexpr std::string_view name = "ApiSource", word = "api";
  static constexpr auto fields = std::tuple{};
};
template <>
struct Record<engine::TwitchSource> {
  using S = engine::TwitchSource;
  static constexpr std::string_view name = "TwitchSource", word = "twitch";
  static constexpr auto fields =
      std::tuple{field("user", &S::user), field("kind", &S::kind), field("amount", &S::amount),
                 field("message", &S::message), field("displayName", &S::display_name).omit_default()};
};
template <>
struct Record<engine::TipSource> {
  using S = engine::TipSource;
  static constexpr std::string_view name = "TipSource", word = "tip";
  // A non-finite amount is written as null.
  static constexpr auto fields =
      std::tuple{field("provider", &S::provider), field("user", &S::user), field("amount", &S::amount),
                 field("currency", &S::currency), field("message", &S::message)};
};
template <>
struct Record<engine::TruneSource> {
  using S = engine::TruneSource;
  static constexpr std::string_view name = "TruneSource", word = "trune";
  // `amount` is an integer in minor units here but in major units in TipSource: five euros are 500
  // here and 5 there, under the same key.
  static constexpr auto fields =
      std::tuple{field("seq", &S::seq),           field("user", &S::user),       field("amount", &S::amount),
                 field("currency", &S::currency), field("message", &S::message), field("test", &S::test)};
};
template <>
struct Union<engine::PlaySource> {
  static constexpr std::string_view name = "PlaySource", tag = "type";
};
template <>
struct Record<engine::PlayLogEntry> {
  using E = engine::PlayLogEntry;
  static constexpr std::string_view name = "PlayLogEntry";
  // Keys are independent of member names: `item_id` is written as "itemId", so renaming the member
  // leaves the JSON unchanged.
  static constexpr auto fields =
      std::tuple{field("at", &E::at),         field("itemId", &E::item_id),  field("itemName", &E::item_name),
                 field("source", &E::source), field("outcome", &E::outcome), field("detail", &E::detail)};
};
}  // namespace qb::json
