#include "engine/engine.hpp"
#include "json/write.hpp"
#include "log/log.hpp"

namespace qb::engine {

PlayLogEntry make_play_log_entry(const rt::Clock& clock, const Item* card, PlaySource source, std::string_view outcome,
                                 std::string detail) {
  PlayLogEntry e;
  e.at = std::max<std::int64_t>(clock.wall_ms(), 0);
  if (card) {
    e.item_id = card->id;
    e.item_name = card->name;
  }
  e.source = std::move(source);
  e.outcome = std::string(outcome);
  e.detail = std::move(detail);
  return e;
}

void record_play_log_entry(Engine& engine, PlayLogEntry entry) {
  // The store takes its own write lock, so this runs before the engine lock.
  if (entry.outcome == outcome::kPlayed && entry.item_id) {
    if (auto r = store::store_record_pack_play(engine.store(), *entry.item_id); !r)
      log::warn("engine", "recording pack play: {}", r.error().display());
  }
  {
    std::lock_guard g(engine.mu);
    engine.state.activity.push_front(entry);
    if (engine.state.activity.size() > kActivityLimit) engine.state.activity.resize(kActivityLimit);
  }
  if (auto* sink = engine.events()) {
    if (auto r = sink->emit("activity", play_log_entry_to_json(entry)); !r)
      log::warn("engine", "emitting activity: {}", r.error().display());
  }
}

std::vector<PlayLogEntry> engine_activity(Engine& engine) {
  std::lock_guard g(engine.mu);
  return {engine.state.activity.begin(), engine.state.activity.end()};
}

}  // namespace qb::engine
