#include "engine/engine.hpp"

#include <algorithm>

#include "status/coalescing_sink.hpp"

namespace qb::engine {

namespace {
OverlayBroadcast overlay_from(const std::optional<OverlayBroadcast>& given) {
  if (given) return *given;
  return OverlayBroadcast(kOverlayBroadcastCapacity);
}
}  // namespace

Engine::Engine(EnginePorts ports)
    : ports_(std::move(ports)), store_(ports_.store), status_(ports_.status), overlay_(overlay_from(ports_.overlay)),
      events_(ports_.events), clock_(ports_.clock), timers_(ports_.timers), ids_(ports_.ids) {
  // One sender copy is enough; the engine keeps it in `overlay_`.
  ports_.overlay.reset();
}

std::shared_ptr<AudioThread> Engine::audio() {
  std::call_once(audio_once_, [&] {
    auto started = ports_.spawn_audio ? ports_.spawn_audio() : nullptr;
    std::lock_guard g(audio_mu_);
    audio_ = std::move(started);
  });
  return audio_if_started();
}

std::shared_ptr<AudioThread> Engine::audio_if_started() {
  std::lock_guard g(audio_mu_);
  return audio_;
}

std::shared_ptr<Engine> engine_new(EnginePorts ports) { return std::make_shared<Engine>(std::move(ports)); }

void set_paused_quietly(Engine& engine, bool paused) { engine.paused_.store(paused); }

void publish_engine_status(Engine& engine) {
  std::lock_guard p(engine.publish_mu);
  std::vector<std::string> playing;
  std::uint32_t waiting = 0;
  {
    std::lock_guard g(engine.mu);
    playing.reserve(engine.state.playing.size());
    for (const auto& [id, item] : engine.state.playing) playing.push_back(item);
    waiting = static_cast<std::uint32_t>(engine.state.queue.size() + engine.state.pending_tips.size());
  }
  std::sort(playing.begin(), playing.end());
  playing.erase(std::unique(playing.begin(), playing.end()), playing.end());
  status::status_set_playback(engine.status(), waiting, std::move(playing));
}

void publish_engine_status_soon(Engine& engine) {
  if (!engine.ports().timers) {
    publish_engine_status(engine);
    return;
  }
  if (engine.publish_armed.exchange(true)) return;  // the armed timer publishes this change too
  std::weak_ptr<Engine> weak = engine.weak_from_this();
  (void)engine.timers().after(status::kWindowFrameInterval, [weak] {
    auto e = weak.lock();
    if (!e) return;
    e->publish_armed = false;  // before the reading: a change after it arms the next timer
    publish_engine_status(*e);
  });
}

void undo_play_cooldowns(const CooldownUndo& undo, EngineState& state) {
  auto restore = [&](auto& map, const auto& key, const std::optional<Instant>& previous) {
    auto it = map.find(key);
    if (it == map.end() || it->second != undo.written) return;  // a later play owns it now
    if (previous) it->second = *previous;
    else map.erase(it);
  };
  restore(state.item_cooldowns, undo.item_id, undo.previous_item);
  if (undo.user) restore(state.user_cooldowns, undo.user->first, undo.user->second);
  if (undo.viewer) restore(state.viewer_limits, undo.viewer->first, undo.viewer->second);
}

void EndDeadlines::add(const std::string& play_id, Instant at) {
  remove(play_id);
  soonest.emplace(at, play_id);
  of_play.emplace(play_id, at);
}

void EndDeadlines::remove(const std::string& play_id) {
  auto it = of_play.find(play_id);
  if (it == of_play.end()) return;
  soonest.erase({it->second, play_id});
  of_play.erase(it);
}

void EndDeadlines::clear() {
  soonest.clear();
  of_play.clear();
}

}  // namespace qb::engine
