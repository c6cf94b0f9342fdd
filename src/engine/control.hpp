#pragma once
// Play control: what the callers outside the engine ask of it (the local API and the phone
// remote, the hotkeys, the windows, the tray): plays by id or name, random plays, the stop of
// everything, pause. The shell builds one at setup and each caller forwards here, so every rule
// of these requests is written once.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/play_source.hpp"
#include "error/error.hpp"
#include "store/item/records.hpp"

namespace qb::rt {
class SerialQueue;
class HeldQueue;
}  // namespace qb::rt

namespace qb::engine {

class Engine;
class CardNames;

struct PlayControlPorts {
  // The tip session's part of stopping everything, run before the engine's; none without one.
  std::function<void()> stop_live;
  // Where the work a play done at once leaves for after its answer runs (the blocking pool);
  // none: no play is done at once.
  std::function<void(std::function<void()>)> blocking;
};

// A play done at once on a thread that must not wait, and what it left for later.
struct PlayNow {
  Result<std::string> outcome;
  std::function<void()> after;  // may be empty; run it once the play's frame and answer are out
};

class PlayControl {
 public:
  PlayControl(std::shared_ptr<Engine> engine, PlayControlPorts ports);
  PlayControl(const PlayControl&) = delete;
  PlayControl& operator=(const PlayControl&) = delete;
  ~PlayControl();

  Engine& engine() const { return *engine_; }

  // The card a play by id or name names, copied once for that play: the first card whose id is
  // `id`, else the first whose name, lower-cased as text::to_lower does, is `name_key`. A name
  // is looked up in the index of names, not by a scan, unless a change of the library is newer
  // than the index (until the pool rebuilt it).
  std::optional<Item> find_card(std::string_view id, std::string_view name_key) const;

  // May wait on the audio thread: callers run these where waiting is allowed.
  // "unknown item {}" when no card has the id; otherwise the outcome word.
  Result<std::string> play_by_id(std::string_view id, PlaySource source) const;
  // The outcome word of a play of `card` as found.
  Result<std::string> play_card(Item card, PlaySource source) const;
  // One card with a sound or a visual, picked uniformly, optionally among those carrying `tag`
  // (whole tag, ASCII case ignored, nothing trimmed): "no matching items" when none qualifies,
  // else what play_by_id answers for it.
  Result<std::string> play_random(const std::optional<std::string>& tag, PlaySource source) const;
  // The window's play buttons (engine_play_manual).
  std::string play_manual(Item card) const;

  // The same play as play_card, done on the calling thread, which it never makes wait; none,
  // having done nothing and left `card` as it was, when the play could wait (the caller then
  // uses play_card where waiting is allowed). What the play leaves for later (its log, status,
  // usage and secondary routes) waits in `after`, gathered, not queued: queueing would wake a
  // pool thread to compete with the caller before the play's frame is out.
  std::optional<PlayNow> play_card_now(Item& card, PlaySource source);

  // The tip session's stop, then the engine's stop of everything.
  void stop_all() const;
  void set_paused(bool paused) const;
  // Read without the engine lock: two toggles at the same moment may both set the same value.
  void toggle_pause() const;
  bool paused() const;

 private:
  std::shared_ptr<Engine> engine_;
  PlayControlPorts ports_;
  std::shared_ptr<rt::SerialQueue> after_;
  std::shared_ptr<rt::HeldQueue> held_;
  std::shared_ptr<CardNames> names_;
};

std::shared_ptr<PlayControl> play_control_new(std::shared_ptr<Engine> engine, PlayControlPorts ports = {});

}  // namespace qb::engine
