#pragma once
// The card record `Item` and its parts as plain values. Every member starts at the value a
// missing key takes, so `Item{}` equals `default_item()`; a missing part is none, never an
// empty record. Field order is the key order of the JSON form.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/value.hpp"

#include "store/item/role.hpp"

namespace qb {

// Declaration order is the order error texts list the words in.
enum class MediaKind { Image, Video };

// The look of an on-screen text effect. Only chosen values are held; whatever is unset falls
// back to the effect style's own default where the effect is drawn.
struct Look {
  std::optional<std::string> preset;
  std::optional<std::string> bg;
  std::optional<std::string> fg;
  std::optional<std::string> accent;
  std::optional<std::string> font;
  std::optional<std::string> size;
  std::optional<std::string> pos;
  std::optional<std::string> anim;
  std::optional<std::uint32_t> dur;  // whole seconds
  std::optional<std::string> sound;
  std::optional<bool> show_name;
  json::Object unknown = {};  // members a newer version wrote, written back as read
  bool operator==(const Look&) const = default;
};

struct SoundSpec {
  std::string file;
  float volume = 0.8f;
  float gain_db = 0.0f;
  std::uint32_t start_ms = 0;
  std::optional<std::uint32_t> end_ms;  // none: play to the end of the file
  std::uint32_t duration_ms = 0;
  json::Object unknown = {};  // members a newer version wrote, written back as read
  bool operator==(const SoundSpec&) const = default;
};

struct ChromaKey {
  std::string color = "auto";
  float similarity = 0.4f;
  float smoothness = 0.08f;
  json::Object unknown = {};  // members a newer version wrote, written back as read
  bool operator==(const ChromaKey&) const = default;
};

// What a visual shows: a file of the media folder, a built-in preset or a web address.
namespace visual_source {
struct File {
  std::string file;
  MediaKind kind = MediaKind::Image;
  json::Object unknown = {};  // members a newer version wrote, written back as read
  bool operator==(const File&) const = default;
};
struct Preset {
  std::string preset;
  std::optional<std::string> param;
  json::Object unknown = {};  // members a newer version wrote, written back as read
  bool operator==(const Preset&) const = default;
};
struct Url {
  std::string url;
  MediaKind kind = MediaKind::Image;
  json::Object unknown = {};  // members a newer version wrote, written back as read
  bool operator==(const Url&) const = default;
};
}  // namespace visual_source
// Alternatives in declaration order, the order of the variant words.
using VisualSource = std::variant<visual_source::File, visual_source::Preset, visual_source::Url>;

struct VisualSpec {
  VisualSource source{visual_source::Preset{"confetti", std::nullopt}};
  std::string animation = "pop";
  std::string position = "random";
  std::optional<float> x;
  std::optional<float> y;
  float scale = 0.4f;
  std::optional<std::uint32_t> duration_ms;  // none: the engine picks the time
  std::optional<ChromaKey> chroma_key;
  json::Object unknown = {};  // members a newer version wrote, written back as read
  bool operator==(const VisualSpec&) const = default;
};

struct TextSpec {
  std::string template_text = "{user}";  // key "template"
  std::string style = "caption";
  json::Object unknown = {};  // members a newer version wrote, written back as read
  bool operator==(const TextSpec&) const = default;
};

struct LicenseInfo {
  std::string source;
  std::string author;
  std::string license;
  std::string url;
  json::Object unknown = {};  // members a newer version wrote, written back as read
  bool operator==(const LicenseInfo&) const = default;
};

struct TtsSpec {
  std::string template_text = "{message}";  // key "template"
  std::string voice;                        // empty: the default voice
  float volume = 1.0f;
  json::Object unknown = {};  // members a newer version wrote, written back as read
  bool operator==(const TtsSpec&) const = default;
};

// One viewer event that plays a card.
namespace trigger {
struct ChatCommand {
  std::string command;
  std::vector<Role> roles;    // empty: every chatter
  std::string id = {};        // the entry's own, kept by the windows; given at its first save
  json::Object unknown = {};  // members a newer version wrote, written back as read
  bool operator==(const ChatCommand&) const = default;
};
struct ChatKeyword {
  std::string keyword;
  std::vector<Role> roles;
  std::string id = {};        // the entry's own, kept by the windows; given at its first save
  json::Object unknown = {};  // members a newer version wrote, written back as read
  bool operator==(const ChatKeyword&) const = default;
};
struct Entrance {
  std::string user;
  std::string id = {};        // the entry's own, kept by the windows; given at its first save
  json::Object unknown = {};  // members a newer version wrote, written back as read
  bool operator==(const Entrance&) const = default;
};
struct Cheer {
  std::uint32_t min_bits = 0;
  std::optional<std::uint32_t> max_bits;  // none: no upper bound
  std::string id = {};                    // the entry's own, kept by the windows; given at its first save
  json::Object unknown = {};              // members a newer version wrote, written back as read
  bool operator==(const Cheer&) const = default;
};
struct ChannelPoints {
  std::string reward_id;
  std::string label;
  std::string id = {};        // the entry's own, kept by the windows; given at its first save
  json::Object unknown = {};  // members a newer version wrote, written back as read
  bool operator==(const ChannelPoints&) const = default;
};
struct Sub {
  bool include_gifts = false;
  std::string id = {};        // the entry's own, kept by the windows; given at its first save
  json::Object unknown = {};  // members a newer version wrote, written back as read
  bool operator==(const Sub&) const = default;
};
struct Raid {
  std::uint32_t min_viewers = 0;
  std::string id = {};        // the entry's own, kept by the windows; given at its first save
  json::Object unknown = {};  // members a newer version wrote, written back as read
  bool operator==(const Raid&) const = default;
};
struct Tip {
  double min_amount = 0.0;
  std::optional<double> max_amount;
  std::string id = {};        // the entry's own, kept by the windows; given at its first save
  json::Object unknown = {};  // members a newer version wrote, written back as read
  bool operator==(const Tip&) const = default;
};
}  // namespace trigger
// Alternatives in declaration order, the order of the variant words.
using Trigger = std::variant<trigger::ChatCommand, trigger::ChatKeyword, trigger::Entrance, trigger::Cheer,
                             trigger::ChannelPoints, trigger::Sub, trigger::Raid, trigger::Tip>;

// One change a card makes in OBS while it plays.
namespace obs_action {
struct SwitchScene {
  std::string scene;
  bool revert = false;
  std::string id = {};        // the entry's own, kept by the windows; given at its first save
  json::Object unknown = {};  // members a newer version wrote, written back as read
  bool operator==(const SwitchScene&) const = default;
};
struct SourceVisibility {
  std::string scene;
  std::string source;
  bool visible = false;
  bool revert = false;
  std::string id = {};        // the entry's own, kept by the windows; given at its first save
  json::Object unknown = {};  // members a newer version wrote, written back as read
  bool operator==(const SourceVisibility&) const = default;
};
struct FilterEnabled {
  std::string source;
  std::string filter;
  bool enabled = false;
  bool revert = false;
  std::string id = {};        // the entry's own, kept by the windows; given at its first save
  json::Object unknown = {};  // members a newer version wrote, written back as read
  bool operator==(const FilterEnabled&) const = default;
};
}  // namespace obs_action
using ObsAction = std::variant<obs_action::SwitchScene, obs_action::SourceVisibility, obs_action::FilterEnabled>;

// An optional value kept on the heap, copied and compared by value: for a large member that
// few cards have, so that the cards without it stay small (a library is read into thousands).
template <class T>
class Boxed {
 public:
  Boxed() = default;
  Boxed(std::nullopt_t) {}
  Boxed(T v) : p_(std::make_unique<T>(std::move(v))) {}
  Boxed(const Boxed& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
  Boxed(Boxed&&) noexcept = default;
  Boxed& operator=(const Boxed& o) { return *this = Boxed(o); }
  Boxed& operator=(Boxed&&) noexcept = default;

  explicit operator bool() const { return p_ != nullptr; }
  bool has_value() const { return p_ != nullptr; }
  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }
  void reset() { p_.reset(); }
  bool operator==(const Boxed& o) const { return p_ && o.p_ ? *p_ == *o.p_ : !p_ == !o.p_; }

 private:
  std::unique_ptr<T> p_;
};

// A text effect shown by a text alert. Runtime only: it has no key in the card's JSON form.
struct TextEffect {
  std::string style;
  std::string text;
  std::string name;
  std::string amount;
  std::uint32_t duration_ms = 0;
  std::optional<Look> look;
  bool operator==(const TextEffect&) const = default;
};

// One card of the library.
struct Item {
  std::string id;
  std::string name;
  std::string emoji = "\xF0\x9F\x94\x94";  // U+1F514 bell
  std::string color = "yellow";
  std::vector<std::string> tags;
  bool favorite = false;
  std::optional<SoundSpec> sound;
  std::optional<VisualSpec> visual;
  std::optional<TextSpec> text;
  std::optional<Look> look;
  std::optional<std::string> hotkey;
  std::vector<Trigger> triggers;
  std::uint32_t cooldown_secs = 10;
  std::uint32_t user_cooldown_secs = 60;
  std::optional<LicenseInfo> license;
  std::optional<TtsSpec> tts;
  std::vector<ObsAction> obs_actions;
  std::int64_t created_at = 0;  // ms since the Unix epoch; 0: not yet saved
  // Set only on the transient card of a text alert; never read from or written to JSON.
  Boxed<TextEffect> effect;
  json::Object unknown = {};  // members a newer version wrote, written back as read
  bool operator==(const Item&) const = default;
};

}  // namespace qb
