// Tip plays waiting for an overlay page: each is parked, and fires at once while a page is
// connected, else once one connects (looked at every few seconds) or the wait limit is reached.
// The tips themselves come from the `tips` listeners and the `live` tip session.

#include "engine/play.hpp"
#include "log/log.hpp"

namespace qb::engine {

void park_tip(Engine& e, std::string item_id, PlaySource source) {
  std::string key = e.new_id();
  e.park_pending_tip(key, PendingTip{std::move(item_id), std::move(source)});
  publish_engine_status(e);
  fire_tip_play(e.shared_from_this(), std::move(key));
}

namespace {

void check_tip(std::shared_ptr<Engine> e, std::string key, Instant start) {
  if (!e->has_pending_tip(key)) return;  // stopped or deleted: end silently
  auto waited = std::chrono::duration_cast<std::chrono::seconds>(rt::saturating_elapsed(start, e->clock().now()));
  if (e->overlay().receiver_count() == 0 && static_cast<std::uint64_t>(waited.count()) < kTipWaitLimitSecs &&
      e->ports().timers) {
    e->timers().after(kTipCheckEvery,
                      [e, key = std::move(key), start]() mutable { check_tip(e, std::move(key), start); });
    return;
  }
  std::optional<PendingTip> tip = e->take_pending_tip(key);
  if (tip) {
    if (auto r = play_item_by_id(*e, tip->item_id, std::move(tip->source), false); !r)
      log::warn("engine", "firing tip {}: {}", tip->item_id, r.error().display());
  }
  publish_engine_status(*e);
}

}  // namespace

void fire_tip_play(std::shared_ptr<Engine> engine, std::string key) {
  Instant start = engine->clock().now();
  check_tip(std::move(engine), std::move(key), start);
}

}  // namespace qb::engine
