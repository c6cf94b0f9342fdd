/*
 * Adapts the playback engine to the interface that the alert player uses: each call is passed to
 * one engine or effects function, and the adapter holds no state but a shared pointer, which keeps
 * the engine alive as long as the adapter.
 */
#include "live/engine_port.hpp"

#include "effects/effects.hpp"
#include "effects/text_alert.hpp"
#include "engine/engine.hpp"
#include "engine/play.hpp"

namespace qb::live {

namespace {

class EngineAlerts final : public AlertEngine {
 public:
  explicit EngineAlerts(std::shared_ptr<engine::Engine> e) : e_(std::move(e)) {}

  engine::PlayResult request_play(Item card, engine::PlaySource source, bool retried) override {
    return engine::request_play(
        *e_, engine::PlayRequest{std::move(card), std::move(source), false, false, std::nullopt, retried});
  }
  bool is_playing(const std::string& play_id) override { return engine::engine_is_playing(*e_, play_id); }
  bool take_play_answer(const std::string& play_id) override {
    // The caller gets a plain yes or no, so a play without an answer counts as false.
    return engine::engine_take_play_answer(*e_, play_id).value_or(false);
  }
  void stop_live_plays(const std::optional<std::string>& play_id) override {
    engine::engine_stop_live_plays(*e_, play_id);
  }
  void record_log(engine::PlayLogEntry entry) override { engine::record_play_log_entry(*e_, std::move(entry)); }
  Item text_alert(std::string_view style, std::string_view text, std::string_view user, std::string_view amount,
                  const std::optional<Look>& look) override {
    const store::Store& store = e_->store();
    // The look is passed as a pointer into the caller's optional, null when there is none. The
    // media folder and the store both come from the engine, so the card is made for the library
    // that will play it.
    return effects::play_text_alert(store.media_dir(), effects::effect_style_name(style), text, user, amount,
                                    look ? &*look : nullptr, store);
  }

 private:
  std::shared_ptr<engine::Engine> e_;
};

}  // namespace

std::shared_ptr<AlertEngine> engine_alert_port(std::shared_ptr<engine::Engine> engine) {
  return std::make_shared<EngineAlerts>(std::move(engine));
}

}  // namespace qb::live
