#pragma once
// What the local server asks of the plays: a card found and played (at once or where waiting is
// allowed), a random play, the stop of everything, pause, and the overlay pages' word about a
// play. The engine's play control answers it; the server takes it at set-up, its tests a fake.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "plays/source.hpp"
#include "store/item/records.hpp"

namespace qb::plays {

// A play done at once on a thread that must not wait, and what it left for later.
struct PlayNow {
  Result<std::string> outcome;
  std::function<void()> after;  // may be empty; run it once the play's frame and answer are out
};

class PlayPort {
 public:
  virtual ~PlayPort() = default;

  // The card a play by id or name names, copied once for that play: the first card whose id is
  // `id`, else the first whose name, lower-cased as text::to_lower does, is `name_key`.
  virtual std::optional<Item> find_card(std::string_view id, std::string_view name_key) = 0;

  // These four may wait (the audio thread, the tip session): callers run them where waiting is
  // allowed, the server on the blocking pool. A play answers its outcome word, or an error text.
  // A play of `card` as found.
  virtual Result<std::string> play_card(Item card, ApiPlaySource source) = 0;
  // One card with a sound or a visual, picked uniformly, optionally among those carrying `tag`
  // (whole tag, ASCII case ignored, nothing trimmed): "no matching items" when none qualifies.
  virtual Result<std::string> play_random(const std::optional<std::string>& tag, ApiPlaySource source) = 0;
  // The panic stop: the tip session's stop, then the engine's stop of everything.
  virtual void stop_all() = 0;
  virtual void set_paused(bool paused) = 0;

  // The same play as play_card, done on the calling thread, which it never makes wait; none,
  // having done nothing and left `card` as it was, when the play could wait (the caller then
  // uses play_card where waiting is allowed). What the play leaves for later (its log, status,
  // usage and secondary routes) waits in `after` until the caller runs it.
  virtual std::optional<PlayNow> play_card_now(Item& card, ApiPlaySource source) = 0;
  // Read without a lock, on the network thread.
  virtual bool paused() = 0;
  // An overlay page's "ended": the play is over there.
  virtual void play_ended(const std::string& play_id) = 0;
  // An overlay page's "played", for the play waiting for it: `audio` is the page's audio word,
  // `obs` whether the page runs inside OBS. Takes the waiters' lock itself.
  virtual void answer_play_waiter(const std::string& play_id, const std::string& audio, bool obs) = 0;
};

}  // namespace qb::plays
