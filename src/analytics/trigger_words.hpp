#pragma once
// The words "trigger.configured" names a card's trigger kinds by, written once: the card commands
// record them and the catalogue accepts exactly these.

#include <string_view>
#include <vector>

#include "store/item/records.hpp"

namespace qb::analytics {

// One handler per kind and no catch-all: a trigger kind added to the card fails to compile here
// until it has its word.
struct TriggerWord {
  std::string_view operator()(const trigger::ChatCommand&) const { return "chatCommand"; }
  std::string_view operator()(const trigger::ChatKeyword&) const { return "chatKeyword"; }
  std::string_view operator()(const trigger::Entrance&) const { return "entrance"; }
  std::string_view operator()(const trigger::Cheer&) const { return "bits"; }
  std::string_view operator()(const trigger::ChannelPoints&) const { return "channelPoints"; }
  std::string_view operator()(const trigger::Sub&) const { return "subs"; }
  std::string_view operator()(const trigger::Raid&) const { return "raids"; }
  std::string_view operator()(const trigger::Tip&) const { return "tips"; }
};

inline std::string_view trigger_word(const Trigger& t) { return std::visit(TriggerWord{}, t); }

// A card with a hotkey counts as configured with one more kind.
inline constexpr std::string_view kHotkeyTriggerWord = "hotkey";

// Every kind's word in the variant's order, then the hotkey's.
std::vector<std::string_view> trigger_words();

}  // namespace qb::analytics
