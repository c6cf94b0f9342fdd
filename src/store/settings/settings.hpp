#pragma once
// The settings record and its parts: plain values, each member initialised to the value a
// missing key takes. `Settings{}` equals `default_settings()` except for `language`, which
// `default_settings` picks from the user's preferred languages.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"

#include "store/item/role.hpp"

namespace qb {

// Declaration order is the order the error texts list the words in; each enumeration is
// stored and sent as its word.
enum class PlayMode { Overlap, Queue, Interrupt };
enum class StreamApp { Obs, Streamlabs, Meld, Xsplit, TwitchStudio, Other };
enum class StreamAudio { Overlay, Device };
enum class StageCanvas { Landscape, Portrait };
enum class TipLinkMode { Off, AfterAlerts, Always };

inline constexpr std::array<std::string_view, 3> kPlayModeWords{"overlap", "queue", "interrupt"};
inline constexpr std::array<std::string_view, 6> kStreamAppWords{"obs",    "streamlabs",   "meld",
                                                                 "xsplit", "twitchstudio", "other"};
inline constexpr std::array<std::string_view, 2> kStreamAudioWords{"overlay", "device"};
inline constexpr std::array<std::string_view, 2> kStageCanvasWords{"landscape", "portrait"};
inline constexpr std::array<std::string_view, 3> kTipLinkModeWords{"off", "afterAlerts", "always"};

constexpr std::string_view play_mode_word(PlayMode v) { return kPlayModeWords[static_cast<std::size_t>(v)]; }
constexpr std::string_view stream_app_word(StreamApp v) { return kStreamAppWords[static_cast<std::size_t>(v)]; }
constexpr std::string_view stream_audio_word(StreamAudio v) { return kStreamAudioWords[static_cast<std::size_t>(v)]; }
constexpr std::string_view stage_canvas_word(StageCanvas v) { return kStageCanvasWords[static_cast<std::size_t>(v)]; }
constexpr std::string_view tip_link_mode_word(TipLinkMode v) { return kTipLinkModeWords[static_cast<std::size_t>(v)]; }

// A chosen device's own name on the sound server beside the description it was chosen by, so
// that a server describing it otherwise (pipewire-pulse in PulseAudio's place) still finds it.
// The application keeps these; a saved record's own are ignored.
struct DeviceServerName {
  std::string name;    // the description, as the device setting holds it
  std::string server;  // the server's name of the device
  bool input = false;
  json::Object unknown = {};  // members a newer version wrote, written back as read
  bool operator==(const DeviceServerName&) const = default;
};

struct AudioSettings {
  StreamAudio stream = StreamAudio::Overlay;
  // Device names stay exactly as given: an empty name is a name, not "no device".
  std::optional<std::string> stream_device;
  bool monitor = true;
  std::optional<std::string> monitor_device;
  float monitor_volume = 0.6f;
  std::vector<DeviceServerName> server_names;  // of the chosen devices, voice chat's included
  json::Object unknown = {};                   // members a newer version wrote, written back as read
  bool operator==(const AudioSettings&) const = default;
};

struct VoiceChatSettings {
  bool enabled = false;
  std::optional<std::string> output_device;
  std::optional<std::string> mic_device;
  float mic_volume = 1.0f;
  float meme_volume = 0.6f;
  json::Object unknown = {};  // members a newer version wrote, written back as read
  bool operator==(const VoiceChatSettings&) const = default;
};

struct TwitchSettings {
  bool enabled = false;
  std::string channel;
  json::Object unknown = {};  // members a newer version wrote, written back as read
  bool operator==(const TwitchSettings&) const = default;
};

inline constexpr const char* kDefaultObsUrl = "ws://127.0.0.1:4455";

struct ObsSettings {
  std::string url = kDefaultObsUrl;
  std::string password;
  json::Object unknown = {};  // members a newer version wrote, written back as read
  bool operator==(const ObsSettings&) const = default;
};

struct RemoteSettings {
  bool enabled = false;
  std::string token;
  json::Object unknown = {};  // members a newer version wrote, written back as read
  bool operator==(const RemoteSettings&) const = default;
};

struct TipSettings {
  std::string streamelements_token;
  std::string streamlabs_token;
  bool trune_player = true;
  bool trune_tts = true;
  std::string currency;
  json::Object unknown = {};  // members a newer version wrote, written back as read
  bool operator==(const TipSettings&) const = default;
};

struct TtsSettings {
  std::vector<std::string> blocked_words;
  std::uint32_t max_chars = 120;
  std::string voice;
  json::Object unknown = {};  // members a newer version wrote, written back as read
  bool operator==(const TtsSettings&) const = default;
};

struct RandomHotkey {
  std::string hotkey;
  std::string tag;
  json::Object unknown = {};  // members a newer version wrote, written back as read
  bool operator==(const RandomHotkey&) const = default;
};

// A keep-clear zone of the stage, in fractions of the stage size.
struct Rect {
  float x = 0;
  float y = 0;
  float w = 0;
  float h = 0;
  std::string label;
  std::string id = {};        // the zone's own, kept by the windows; given at its first save
  json::Object unknown = {};  // members a newer version wrote, written back as read
  bool operator==(const Rect&) const = default;
};

struct StageSettings {
  float safe_margin = 0.05f;
  std::vector<Rect> avoid;
  std::string preview_background = "obs";
  // A "data:" URI as the front end sends it, or the bare name of a file in the media folder.
  std::optional<std::string> preview_image;
  StageCanvas canvas = StageCanvas::Landscape;
  bool combo_enabled = true;
  TipLinkMode tip_link_mode = TipLinkMode::AfterAlerts;
  bool tip_link_qr = false;
  bool credit = false;
  json::Object unknown = {};  // members a newer version wrote, written back as read
  bool operator==(const StageSettings&) const = default;
};

struct StreamGoal {
  std::string title;
  // Minor units of the streamer account's currency.
  std::uint64_t amount = 0;
  json::Object unknown = {};  // members a newer version wrote, written back as read
  bool operator==(const StreamGoal&) const = default;
};

// Absent optional members leave that part of the tip page unchanged when the preset is applied.
struct StreamPreset {
  std::string id;
  std::string name;
  std::string title;
  std::optional<std::vector<std::string>> items;  // absent: every menu item is on sale
  std::optional<StreamGoal> goal;
  std::optional<std::string> moderation;
  std::optional<bool> approve_messages;
  json::Object unknown = {};  // members a newer version wrote, written back as read
  bool operator==(const StreamPreset&) const = default;
};

inline constexpr const char* kDefaultPanicHotkey = "CmdOrCtrl+Shift+Period";

// The 40 keys in declaration order (the written order and the array-form order).
struct Settings {
  std::string language = "en";
  bool share_usage_data = true;
  std::string analytics_install;
  std::uint16_t overlay_port = 7840;
  AudioSettings audio;
  float master_volume = 0.8f;
  PlayMode play_mode = PlayMode::Queue;
  std::uint32_t max_queue = 20;
  std::optional<std::string> panic_hotkey = std::string(kDefaultPanicHotkey);
  std::optional<std::string> pause_hotkey;
  std::vector<RandomHotkey> random_hotkeys;
  TwitchSettings twitch;
  ObsSettings obs;
  RemoteSettings remote;
  std::string freesound_key;
  std::string giphy_key;
  std::vector<std::string> blocked_users;
  bool safe_mode = false;
  std::uint32_t viewer_limit_secs = 10;
  std::vector<Role> cooldown_exempt_roles{Role::Mod};
  TtsSettings tts;
  TipSettings tips;
  VoiceChatSettings voice_chat;
  bool check_updates = true;
  std::uint32_t max_clip_secs = 20;
  bool starter_seeded = false;
  std::string packs_revision;
  std::string pack_cleanup;
  bool onboarded = false;
  bool tips_enabled = false;
  bool launch_at_login = false;
  StageSettings stage;
  StreamApp stream_app = StreamApp::Obs;
  std::vector<StreamPreset> stream_presets;
  std::optional<std::string> stream_preset_selected;
  std::uint32_t streams_ended = 0;
  std::uint32_t active_days = 0;
  std::string play_day;  // "%Y-%m-%d"
  std::uint32_t play_day_plays = 0;
  bool feedback_prompt_done = false;
  json::Object unknown = {};  // members a newer version wrote, written back as read
  bool operator==(const Settings&) const = default;
};

// Members are plain values, so a copy shares nothing with its source.
inline Settings clone_settings(const Settings& s) { return s; }

}  // namespace qb
