/*
 * Builds play log entries and hands them to the engine. Recording has two halves: pushing the
 * entry, then counting a pack play and telling of the change. `record_play_log_entry` does it all
 * in one call, while the enter and tell functions let a caller split it.
 */
#include "engine/engine.hpp"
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

namespace {
void count_pack_play(Engine& engine, const PlayLogEntry& entry) {
  // The store takes its own write lock, so this runs outside the engine lock.
  if (entry.outcome == outcome::kPlayed && entry.item_id) {
    if (auto r = store::store_record_pack_play(engine.store(), *entry.item_id); !r)
      log::warn("engine", "recording pack play: {}", r.error().display());
  }
}
}  // namespace

void record_play_log_entry(Engine& engine, PlayLogEntry entry) {
  count_pack_play(engine, entry);
  engine.push_activity(std::move(entry));
  engine.tell_activity();
}

void enter_play_log_entry(Engine& engine, const PlayLogEntry& entry) { engine.push_activity(entry); }

// Pushes nothing itself, so the entry must already have gone through `enter_play_log_entry`; after
// `record_play_log_entry` it would record the pack play twice.
void tell_play_log_entry(Engine& engine, const PlayLogEntry& entry) {
  count_pack_play(engine, entry);
  engine.tell_activity();
}

std::vector<PlayLogEntry> engine_activity(Engine& engine) { return engine.activity(); }

}  // namespace qb::engine
