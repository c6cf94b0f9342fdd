/*
 * Answers the yes-or-no questions the play rules ask about a card, a source and the settings, and
 * clears up after plays that end or are stopped. The predicates read nothing but their arguments.
 * Clearing up has two stages: records in the engine state are dropped under the engine lock while
 * the names of speech files are collected, then the files are deleted once the lock is released.
 */
#include "engine/play_rules.hpp"

#include <filesystem>

#include "log/log.hpp"
#include "text/text.hpp"

namespace qb::engine::detail {

bool pause_exempt(const PlaySource& source) {
  if (std::holds_alternative<ManualSource>(source) || std::holds_alternative<TruneSource>(source)) return true;
  if (auto* tip = std::get_if<TipSource>(&source)) return tip->provider == "test";
  return false;
}

// A TruneSource play is not counted, so `decide` sends it to `own_play_mode`, where no cooldown or
// viewer limit is checked or stamped.
bool is_viewer_play(const PlaySource& source) {
  return std::holds_alternative<TwitchSource>(source) || std::holds_alternative<TipSource>(source);
}

bool asked_by_streamer(const PlaySource& source) {
  return std::holds_alternative<ManualSource>(source) || std::holds_alternative<HotkeySource>(source) ||
         std::holds_alternative<plays::RemoteSource>(source) || std::holds_alternative<plays::ApiSource>(source);
}

bool license_passes(const Item& card) {
  if (!card.license) return false;
  return card.license->license == "own" || text::ascii_iequals(card.license->license, "cc0");
}

bool has_sound(const Item& card) { return card.sound.has_value() || card.tts.has_value(); }
bool has_show(const Item& card) { return card.visual || card.text || card.effect; }
bool stream_to_device(const Settings& settings) { return settings.audio.stream == StreamAudio::Device; }

bool needs_overlay(const Item& card, const Settings& settings) {
  // A card with both a sound and a visual gives false when the stream goes to a device; a card
  // with only a visual gives true whatever that setting is.
  return (has_sound(card) && !stream_to_device(settings)) || (has_show(card) && !has_sound(card));
}

bool is_blocked(const Settings& settings, std::string_view user) {
  for (const auto& entry : settings.blocked_users)
    if (entry.size() == user.size() && text::ascii_iequals(entry, user)) return true;
  return false;
}

}  // namespace qb::engine::detail

namespace qb::engine {

// The caller holds the engine lock and hands `gone` to `delete_speech_files` after releasing it;
// `state_.current` is not touched here.
void Engine::forget_play_locked(const std::string& play_id, std::vector<std::string>& gone) {
  auto& st = state_;
  st.playing.erase(play_id);
  st.end_deadlines.remove(play_id);
  st.end_signals.erase(play_id);  // dropping the sender tells the OBS run the play is over
  st.undo_records.erase(play_id);
  if (auto it = st.speech_files.find(play_id); it != st.speech_files.end()) {
    gone.push_back(std::move(it->second));
    st.speech_files.erase(it);
  }
}

void Engine::forget_every_play_locked(std::vector<std::string>& gone) {
  auto& st = state_;
  st.playing.clear();
  st.end_deadlines.clear();
  st.end_signals.clear();
  st.undo_records.clear();
  // The names are moved out first, because `clear()` destroys the map's entries.
  for (auto& [id, file] : st.speech_files) gone.push_back(std::move(file));
  st.speech_files.clear();
}

void Engine::delete_speech_files(const std::vector<std::string>& files) {
  for (const auto& file : files) {
    auto path = store_->media_file(file);
    if (!path) continue;
    if (ports_.remove_media) {
      ports_.remove_media(*path);
      continue;
    }
    // With an error code a failed removal does not throw, so the remaining files still get their
    // turn.
    std::error_code ec;
    std::filesystem::remove(*path, ec);  // a leftover is removed at the next start
  }
}

}  // namespace qb::engine

namespace qb::engine::detail {

void stop_every_output(Engine& engine, const Settings& settings) {
  (void)engine.overlay().send(OverlayStop{});  // no page connected: nothing to stop
  if (auto audio = engine.audio_if_started()) {
    if (!audio->stop_all()) log::warn("audio", "stop_all: audio thread is not running");
  }
  if (auto& obs = engine.ports().obs) obs->revert_all(settings.obs.url, settings.obs.password);
}

void log_entry(Engine& engine, const Item* card, const PlaySource& source, std::string_view outcome,
               std::string detail) {
  record_play_log_entry(engine, make_play_log_entry(engine.clock(), card, source, outcome, std::move(detail)));
}

}  // namespace qb::engine::detail
