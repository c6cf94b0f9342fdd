#pragma once
// The pure half of a play's start: how long its parts last, where its audio goes, what the page
// shows and how long the play holds the stage. Nothing here touches the engine, the store or a
// device, so each rule is read and tested from the card and the settings alone.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/play.hpp"
#include "error/error.hpp"
#include "overlay/protocol.hpp"
#include "status/status.hpp"
#include "store/item/records.hpp"

namespace qb::engine {

inline constexpr std::uint32_t kImageShowMs = 4000;
inline constexpr std::uint32_t kMinShowWithSoundMs = 2500;
inline constexpr std::uint32_t kNothingToHoldMs = 4000;

// Saturating: a length never wraps round to a short one.
std::uint32_t add_sat(std::uint32_t a, std::uint32_t b);
std::uint32_t sub_sat(std::uint32_t a, std::uint32_t b);

// The lengths of one play, in saturating milliseconds.
struct PlayLengths {
  std::uint32_t cap = 0;
  bool open_ended = false;     // a sound whose end nothing tells
  std::uint32_t clip_len = 0;  // the sound's, when it is not open-ended
  bool speech_plays = false;
  std::uint32_t speech_len = 0;
  std::optional<SpeechWindow> window;  // the speech's clip, when it plays
};
PlayLengths play_lengths(const Item& card, const Settings& settings, const std::optional<SpeechClip>& speech);

// The clips one device plays in turn, and the route's name for the log.
struct RoutePlan {
  std::vector<RouteClip> clips;
  std::optional<std::string> device;
  std::string route;
};

// Where the card's audio goes: the stream device or the overlay page, and the secondary devices.
struct Routes {
  std::optional<RoutePlan> stream;  // the stream routed to a device
  std::optional<OverlaySound> overlay_sound, overlay_speech;
  std::vector<RoutePlan> side;  // voice, then monitor; none without clips
};
// `base` is the overlay's media address; fails when the stream device is unset or gone.
Result<Routes> plan_routes(const Item& card, const Settings& settings, const status::Status& status,
                           const std::string& base, const PlayLengths& l, const std::optional<SpeechClip>& speech);

// What the page shows of the card's visual and for how long; none without a visual.
Result<std::optional<OverlayVisual>> overlay_visual(const Item& card, const std::string& base, const PlayLengths& l);

// How long the card's audio lasts, if it has any.
std::optional<std::uint32_t> audio_length(const Item& card, const PlayLengths& l);
// How long the play holds the stage: the longer of its audio and what it shows; the caption
// does not count.
std::uint32_t hold_ms(std::optional<std::uint32_t> audio_len, const OverlayPlay& message);

}  // namespace qb::engine
