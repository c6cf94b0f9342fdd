#include "hotkeys/random_play.hpp"

#include <random>

#include "engine/engine.hpp"
#include "engine/play.hpp"
#include "store/data/store.hpp"
#include "text/text.hpp"

namespace qb::hotkeys {

namespace {
std::size_t uniform_index(std::size_t count) {
  // One generator per thread, seeded from the system.
  thread_local std::mt19937_64 gen{std::random_device{}()};
  return std::uniform_int_distribution<std::size_t>(0, count - 1)(gen);
}

bool carries_tag(const Item& card, const std::string& tag) {
  for (const auto& t : card.tags)
    if (text::ascii_iequals(t, tag)) return true;
  return false;
}
}  // namespace

Result<std::string> play_random(engine::Engine& engine, const std::optional<std::string>& tag,
                                engine::PlaySource source) {
  std::vector<std::string> candidates;
  // Only the ids leave the store lock: the library itself is not copied.
  store::store_with_library(engine.store(), [&](const std::vector<Item>& items) {
    for (const auto& card : items) {
      if (!card.sound && !card.visual) continue;
      if (tag && !carries_tag(card, *tag)) continue;
      candidates.push_back(card.id);
    }
  });
  if (candidates.empty()) return fail("no matching items");
  return engine::play_item_by_id(engine, candidates[uniform_index(candidates.size())], std::move(source), false);
}

}  // namespace qb::hotkeys
