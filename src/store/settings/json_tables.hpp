/*
 * Binds the plain settings structs to the json engine at compile time: the specialisations pair
 * stored text with C++ values and hold no run-time state. `Settings` names its parts by member,
 * and each part has its own table here. A specialisation must be declared before the first use
 * that would instantiate it, so code that reads or writes these types has to include this header
 * first. Keys are literals, separate from member names: a member can be renamed freely, but after
 * a key is renamed the old one in saved files is no longer recognised.
 */
#pragma once
// The key tables of the settings record and its parts, and the word tables of its
// enumerations. One table drives a record's readers, its three written forms and its key
// lookup; the table order is the written key order and the array-form element order.
// Include this to read or write one part on its own with the json engine's entry points.

#include <array>
#include <string_view>
#include <tuple>

#include "json/record.hpp"
#include "store/item/role_json.hpp"
#include "store/settings/defaults.hpp"
#include "store/settings/settings.hpp"

namespace qb::json {

// A word's position must equal its enumerator's value, since `play_mode_word` indexes the same
// array by that value: `Queue` is 1 and so is "queue". Reorder the enumeration and its word array
// together.
template <>
struct Enum<PlayMode> {
  static constexpr auto words = kPlayModeWords;
};
// The words are the stored spelling and need not follow the enumerator's: `TwitchStudio` is
// "twitchstudio", all in lower case.
template <>
struct Enum<StreamApp> {
  static constexpr auto words = kStreamAppWords;
};
template <>
struct Enum<StreamAudio> {
  static constexpr auto words = kStreamAudioWords;
};
template <>
struct Enum<StageCanvas> {
  static constexpr auto words = kStageCanvasWords;
};
// Here the stored word keeps an inner capital, "afterAlerts", unlike "twitchstudio" above.
template <>
struct Enum<TipLinkMode> {
  static constexpr auto words = kTipLinkModeWords;
};

template <>
struct Record<DeviceServerName> {
  using T = DeviceServerName;
  // This is the record's own name. The key "name" below must be bound as `&T::name`, because a
  // plain `name` in this scope means this constant.
  static constexpr std::string_view name = "DeviceServerName";
  static constexpr auto fields = std::tuple{
      field("name", &T::name),
      field("server", &T::server),
      field("input", &T::input),
  };
};

template <>
struct Record<AudioSettings> {
  using T = AudioSettings;
  static constexpr std::string_view name = "AudioSettings";
  // Names the member that holds keys this table does not list, so that they can be written back.
  // It stands apart from `fields` and is therefore not a key itself.
  static constexpr auto unknown = &AudioSettings::unknown;
  // The two device members are optional strings, so a null device and one with an empty name
  // remain different values.
  static constexpr auto fields = std::tuple{
      field("stream", &T::stream),
      field("streamDevice", &T::stream_device),
      field("monitor", &T::monitor),
      field("monitorDevice", &T::monitor_device),
      field("monitorVolume", &T::monitor_volume).range(0, 1),
      field("serverNames", &T::server_names),
  };
};

template <>
struct Record<VoiceChatSettings> {
  using T = VoiceChatSettings;
  static constexpr std::string_view name = "VoiceChatSettings";
  static constexpr auto unknown = &VoiceChatSettings::unknown;
  // The microphone's upper bound is 2, twice its default of 1.0, while the meme volume ends at 1.
  static constexpr auto fields = std::tuple{
      field("enabled", &T::enabled),
      field("outputDevice", &T::output_device),
      field("micDevice", &T::mic_device),
      field("micVolume", &T::mic_volume).range(0, 2),
      field("memeVolume", &T::meme_volume).range(0, 1),
  };
};

template <>
struct Record<TwitchSettings> {
  using T = TwitchSettings;
  static constexpr std::string_view name = "TwitchSettings";
  static constexpr auto unknown = &TwitchSettings::unknown;
  static constexpr auto fields = std::tuple{
      field("enabled", &T::enabled),
      field("channel", &T::channel),
  };
};

template <>
struct Record<ObsSettings> {
  using T = ObsSettings;
  static constexpr std::string_view name = "ObsSettings";
  static constexpr auto unknown = &ObsSettings::unknown;
  static constexpr auto fields = std::tuple{
      field("url", &T::url),
      field("password", &T::password),
  };
};

// `read_remote_settings_arg` reads this part on its own as a command argument, so a change to
// these keys alters that command as well as the settings record.
template <>
struct Record<RemoteSettings> {
  using T = RemoteSettings;
  static constexpr std::string_view name = "RemoteSettings";
  static constexpr auto unknown = &RemoteSettings::unknown;
  static constexpr auto fields = std::tuple{
      field("enabled", &T::enabled),
      field("token", &T::token),
  };
};

template <>
struct Record<TipSettings> {
  using T = TipSettings;
  static constexpr std::string_view name = "TipSettings";
  static constexpr auto unknown = &TipSettings::unknown;
  // The key `tipsEnabled` belongs to the settings record, not to this part.
  static constexpr auto fields = std::tuple{
      field("streamelementsToken", &T::streamelements_token),
      field("streamlabsToken", &T::streamlabs_token),
      field("trunePlayer", &T::trune_player),
      field("truneTts", &T::trune_tts),
      field("currency", &T::currency),
  };
};

template <>
struct Record<TtsSettings> {
  using T = TtsSettings;
  static constexpr std::string_view name = "TtsSettings";
  static constexpr auto unknown = &TtsSettings::unknown;
  // The default of 120 for `maxChars` lies inside its range; keep it so when either changes.
  static constexpr auto fields = std::tuple{
      field("blockedWords", &T::blocked_words),
      field("maxChars", &T::max_chars).range(10, 500),
      field("voice", &T::voice),
  };
};

template <>
struct Record<RandomHotkey> {
  using T = RandomHotkey;
  static constexpr std::string_view name = "RandomHotkey";
  static constexpr auto fields = std::tuple{
      field("hotkey", &T::hotkey),
      field("tag", &T::tag),
  };
};

template <>
struct Record<Rect> {
  using T = Rect;
  static constexpr std::string_view name = "Rect";
  // Of these keys only `id` is marked `omit_default`; its default is the empty string, which is
  // what a zone holds until it is given an id.
  static constexpr auto fields = std::tuple{
      field("x", &T::x), field("y", &T::y),         field("w", &T::w),
      field("h", &T::h), field("label", &T::label), field("id", &T::id).omit_default(),
  };
};

template <>
struct Record<StageSettings> {
  using T = StageSettings;
  static constexpr std::string_view name = "StageSettings";
  static constexpr auto unknown = &StageSettings::unknown;
  // `canvas` and `tipLinkMode` go through the word tables above, so their defaults are stored as
  // "landscape" and "afterAlerts". The fallback for `safeMargin` is the member's 0.05.
  static constexpr auto fields = std::tuple{
      field("safeMargin", &T::safe_margin).range(0, 0.4).odd_to_default(),
      field("avoid", &T::avoid),
      field("previewBackground", &T::preview_background),
      field("previewImage", &T::preview_image),
      field("canvas", &T::canvas),
      field("comboEnabled", &T::combo_enabled),
      field("tipLinkMode", &T::tip_link_mode),
      field("tipLinkQr", &T::tip_link_qr),
      field("credit", &T::credit),
  };
};

template <>
struct Record<StreamGoal> {
  using T = StreamGoal;
  static constexpr std::string_view name = "StreamGoal";
  // Both keys are required although the struct initialises its members, so a goal without an
  // amount is an error and not a goal of 0.
  static constexpr auto fields = std::tuple{
      field("title", &T::title).required(),
      field("amount", &T::amount).required(),
  };
};

// No defaults here: the array form needs all seven elements, the last four may be null.
template <>
struct Record<StreamPreset> {
  using T = StreamPreset;
  static constexpr std::string_view name = "StreamPreset";
  static constexpr auto unknown = &StreamPreset::unknown;
  // The four optional keys map to `std::optional` members because absence has its own meaning: no
  // `items` puts every menu item on sale, which an empty list would not say. A `goal` that is
  // present must still satisfy its own table, with both title and amount.
  static constexpr auto fields = std::tuple{
      field("id", &T::id).required(),
      field("name", &T::name).required(),
      field("title", &T::title).required(),
      field("items", &T::items).optional(),
      field("goal", &T::goal).optional(),
      field("moderation", &T::moderation).optional(),
      field("approveMessages", &T::approve_messages).optional(),
  };
};

template <>
struct Record<Settings> {
  using T = Settings;
  static constexpr std::string_view name = "Settings";
  // Keys collected here lie outside the 40 counted below and have no field index.
  static constexpr auto unknown = &Settings::unknown;
  // Built once per read; its language comes from the user's preferred languages.
  static Settings defaults() { return default_settings(); }
  // The order here must stay that of the struct's members, and a key put in the middle moves every
  // later element of the array form and every later field index. The port's upper bound is the
  // largest value its 16-bit member can hold; a port such as 80 lies below 1024 and takes the
  // default, 7840. `maxQueue` and `maxClipSecs` start at 1, so zero is outside their ranges.
  static constexpr auto fields = std::tuple{
      field("language", &T::language),
      field("shareUsageData", &T::share_usage_data),
      field("analyticsInstall", &T::analytics_install),
      field("overlayPort", &T::overlay_port).range(1024, 65535).below_to_default(),
      field("audio", &T::audio),
      field("masterVolume", &T::master_volume).range(0, 1),
      field("playMode", &T::play_mode),
      field("maxQueue", &T::max_queue).range(1, 100),
      field("panicHotkey", &T::panic_hotkey),
      field("pauseHotkey", &T::pause_hotkey),
      field("randomHotkeys", &T::random_hotkeys),
      field("twitch", &T::twitch),
      field("obs", &T::obs),
      field("remote", &T::remote),
      field("freesoundKey", &T::freesound_key),
      field("giphyKey", &T::giphy_key),
      field("blockedUsers", &T::blocked_users),
      field("safeMode", &T::safe_mode),
      // A limit set by hand in the file (an hour) is kept: only the Rules tab's field stops at 600.
      field("viewerLimitSecs", &T::viewer_limit_secs).edit_range(0, 600),
      field("cooldownExemptRoles", &T::cooldown_exempt_roles),
      field("tts", &T::tts),
      field("tips", &T::tips),
      field("voiceChat", &T::voice_chat),
      field("checkUpdates", &T::check_updates),
      field("maxClipSecs", &T::max_clip_secs).range(1, 120),
      field("starterSeeded", &T::starter_seeded),
      field("packsRevision", &T::packs_revision),
      field("packCleanup", &T::pack_cleanup),
      field("onboarded", &T::onboarded),
      // Takes its own default rather than the default record's (both are false).
      field("tipsEnabled", &T::tips_enabled).or_value(false),
      field("launchAtLogin", &T::launch_at_login),
      field("stage", &T::stage),
      field("streamApp", &T::stream_app),
      field("streamPresets", &T::stream_presets),
      field("streamPresetSelected", &T::stream_preset_selected),
      field("streamsEnded", &T::streams_ended),
      field("activeDays", &T::active_days),
      field("playDay", &T::play_day),
      field("playDayPlays", &T::play_day_plays),
      field("feedbackPromptDone", &T::feedback_prompt_done),
  };
};

// Stops the build when a key is added or removed without a look at what depends on the count:
// `match_settings_field` promises indices 0 to 39 and uses 40 for a skipped key. Raise the number
// together with the comments that state it.
static_assert(field_count<Settings>() == 40);

}  // namespace qb::json
