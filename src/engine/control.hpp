#pragma once
// Play control: what the callers outside the engine ask of it (the local API and the phone
// remote, the hotkeys, the windows, the tray): plays by id or name, random plays, the stop of
// everything, pause. The shell builds one at setup; the server holds it as its play port, the
// other callers call it, so every rule of these requests is written once.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/play_source.hpp"
#include "error/error.hpp"
#include "plays/port.hpp"
#include "store/item/records.hpp"

namespace qb::rt {
class SerialQueue;
class HeldQueue;
}  // namespace qb::rt

namespace qb::engine {

class Engine;

struct PlayControlPorts {
  // The tip session's part of stopping everything, run before the engine's; none without one.
  std::function<void()> stop_live;
  // Where the work a play done at once leaves for after its answer runs (the blocking pool);
  // none: no play is done at once.
  std::function<void(std::function<void()>)> blocking;
};

class PlayControl final : public plays::PlayPort {
 public:
  PlayControl(std::shared_ptr<Engine> engine, PlayControlPorts ports);
  PlayControl(const PlayControl&) = delete;
  PlayControl& operator=(const PlayControl&) = delete;
  ~PlayControl() override;

  Engine& engine() const { return *engine_; }

  // Two look-ups under the store's read lock, by id and then in the store's index of lower-cased
  // names, which is published with the library: never a walk of the library.
  std::optional<Item> find_card(std::string_view id, std::string_view name_key) override;

  // May wait on the audio thread: callers run these where waiting is allowed.
  // "unknown item {}" when no card has the id; otherwise the outcome word.
  Result<std::string> play_by_id(std::string_view id, PlaySource source) const;
  Result<std::string> play_card(Item card, plays::ApiPlaySource source) override;
  // The card picked plays as play_by_id plays it.
  Result<std::string> play_random(const std::optional<std::string>& tag, plays::ApiPlaySource source) override;
  // The same for a hotkey's random play.
  Result<std::string> play_random(const std::optional<std::string>& tag, HotkeySource source) const;
  // The window's play buttons (engine_play_manual).
  std::string play_manual(Item card) const;

  // What the play leaves for later is gathered, not queued: queueing would wake a pool thread to
  // compete with the caller before the play's frame is out.
  std::optional<plays::PlayNow> play_card_now(Item& card, plays::ApiPlaySource source) override;

  void stop_all() override;
  void set_paused(bool paused) override;
  // Read without the engine lock: two toggles at the same moment may both set the same value.
  void toggle_pause() const;
  bool paused() override;

  // Read on a network thread: the status that follows is published from the engine's timer.
  void play_ended(const std::string& play_id) override;
  void answer_play_waiter(const std::string& play_id, const std::string& audio, bool obs) override;

 private:
  std::shared_ptr<Engine> engine_;
  PlayControlPorts ports_;
  std::shared_ptr<rt::SerialQueue> after_;
  std::shared_ptr<rt::HeldQueue> held_;
};

std::shared_ptr<PlayControl> play_control_new(std::shared_ptr<Engine> engine, PlayControlPorts ports = {});

}  // namespace qb::engine
