#pragma once
// The overlay protocol: what the application sends to an overlay page (`OverlayMessage`) and what
// the page answers (`OverlayReply`), one compact JSON object per WebSocket text frame. It sits
// below the engine (which sends plays) and the server (which carries them), so both include it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "error/error.hpp"
#include "json/record_table.hpp"
#include "runtime/channels.hpp"
#include "store/item/records.hpp"

namespace qb {

// Every record sent to the page carries no member initializer (scripts/tidy refuses one, a zero
// default included; json::no_member_defaults catches a non-zero one at compile time) and each is
// filled by one designated initializer, so a member added here is a missing-initializer error at
// every fill until it is given a value, rather than reaching the page as a default.
struct OverlaySound {
  std::string url;
  float gain;
  std::uint32_t start_ms;
  std::optional<std::uint32_t> end_ms;  // none: to the end of the file
  bool operator==(const OverlaySound&) const = default;
};

struct OverlayChromaKey {
  std::string color;
  float similarity;
  float smoothness;
  bool operator==(const OverlayChromaKey&) const = default;
};

struct OverlayVisual {
  std::string kind;  // "image", "video" or "preset"
  std::optional<std::string> url;
  std::optional<std::string> preset;
  std::optional<std::string> param;
  std::string animation;
  std::string position;
  float scale;
  std::optional<float> x;
  std::optional<float> y;
  std::uint32_t duration_ms;
  bool loop_video;
  std::optional<OverlayChromaKey> chroma_key;
  bool operator==(const OverlayVisual&) const = default;
};

struct OverlayText {
  std::string content;
  std::string style;
  bool operator==(const OverlayText&) const = default;
};

struct OverlayEffect {
  std::string style;
  std::string text;
  std::string name;
  std::string amount;
  std::uint32_t duration_ms;
  std::optional<Look> look;  // none leaves the key out
  bool operator==(const OverlayEffect&) const = default;
};

struct OverlayPlay {
  std::string play_id;
  std::string item_id;
  std::string item_name;
  std::optional<OverlaySound> sound;
  std::optional<OverlayVisual> visual;
  std::optional<OverlayText> text;
  std::optional<OverlaySound> tts;
  std::optional<OverlayEffect> effect;
  std::optional<std::uint32_t> hold_ms;
  // Put by the server on each page's copy: the page hands it back with this play's media requests.
  std::optional<std::string> media_key;
  bool operator==(const OverlayPlay&) const = default;
};

struct OverlayStop {
  bool operator==(const OverlayStop&) const = default;
};
struct OverlayStopPlay {
  std::string play_id;
  bool operator==(const OverlayStopPlay&) const = default;
};
struct OverlayTest {
  bool operator==(const OverlayTest&) const = default;
};

struct OverlayRect {
  float x;
  float y;
  float w;
  float h;
  std::string label;
  bool operator==(const OverlayRect&) const = default;
};

struct OverlayStage {
  float safe_margin;
  std::vector<OverlayRect> avoid;
  bool combo_enabled;
  std::string tip_link_mode;  // "off", "afterAlerts" or "always"
  bool tip_link_qr;
  bool credit;
  std::string language;  // the app's language: the page's CSS upper-cases captions by its rules
  bool operator==(const OverlayStage&) const = default;
};

struct OverlayTipUrl {
  std::string url;
  bool operator==(const OverlayTipUrl&) const = default;
};

using OverlayMessage =
    std::variant<OverlayPlay, OverlayStop, OverlayStopPlay, OverlayTest, OverlayStage, OverlayTipUrl>;

// The compiler names the record in the instantiation that fails.
template <class R>
consteval bool wire_record_without_defaults() {
  static_assert(json::no_member_defaults<R>(), "a wire member has a default of its own: give it its value at the fill");
  return true;
}
template <class... R>
inline constexpr bool kWireRecordsWithoutDefaults = (wire_record_without_defaults<R>() && ...);
static_assert(kWireRecordsWithoutDefaults<OverlaySound, OverlayChromaKey, OverlayVisual, OverlayText, OverlayEffect,
                                          OverlayPlay, OverlayStopPlay, OverlayRect, OverlayStage, OverlayTipUrl>);

struct ReplyHello {
  bool operator==(const ReplyHello&) const = default;
};
struct ReplyEnded {
  std::string play_id;
  bool operator==(const ReplyEnded&) const = default;
};
struct ReplyPlayed {
  std::string play_id;
  std::string audio;  // "ok", "blocked" or "none"
  bool obs = false;
  bool operator==(const ReplyPlayed&) const = default;
};
struct ReplyAudioState {
  std::string state;
  bool operator==(const ReplyAudioState&) const = default;
};

using OverlayReply = std::variant<ReplyHello, ReplyEnded, ReplyPlayed, ReplyAudioState>;

// Every connected overlay page holds one receiver; a page that falls more than this many
// messages behind skips the oldest ones.
inline constexpr std::size_t kOverlayBroadcastCapacity = 64;
using OverlayBroadcast = rt::BroadcastSender<OverlayMessage>;
inline OverlayBroadcast make_overlay_broadcast() { return OverlayBroadcast(kOverlayBroadcastCapacity); }

namespace overlay {

// Compact JSON, keys in protocol order, "type" first.
std::string serialize_overlay_message(const OverlayMessage& message);

// One reply object; the failure text names the fault ("missing field `playId`").
Result<OverlayReply> read_overlay_reply(std::string_view text);

}  // namespace overlay
}  // namespace qb
