/*
 * Tells the json engine at compile time how card parts map to JSON. A `Record` pairs key strings
 * with member pointers, a `Union` names the key that selects a variant's alternative, and each
 * alternative's `word` is that key's value; an `Enum` lists words by enumerator. The `Item` table
 * at the end reaches the other tables through the types of its members. A specialization must be
 * declared before anything instantiates the engine for its type, so code that reads or writes a
 * card part has to include this first.
 */
#pragma once
// The key tables of the card record and its parts. One table per record drives its readers
// (value, text and buffered forms), its three writers and its key lookup; include this to
// read or write any card part with the json engine (json::read_value<VisualSpec>,
// json::write(writer, sound), ...). The table order is the field index, the element order of
// the array form and the written key order.

#include <array>
#include <string_view>
#include <tuple>

#include "json/record.hpp"
#include "store/item/defaults.hpp"
#include "store/item/records.hpp"
#include "store/item/role_json.hpp"

namespace qb::json {

// A word's place is its enumerator's value: "image" is 0 for `Image`, "video" is 1 for `Video`. A
// new kind needs its word at the matching place and a larger array size.
template <>
struct Enum<MediaKind> {
  static constexpr std::array<std::string_view, 2> words{"image", "video"};
};

// A new key lengthens the array form, so arrays of eleven elements would then be too short to
// read. The strings are the stored format and may differ from the member, as `showName` does from
// `show_name`: the member can be renamed freely, the key cannot.
template <>
struct Record<Look> {
  static constexpr std::string_view name = "Look";
  // Every key is optional with no default: the array form needs all eleven elements, and
  // unset keys are left out when written.
  static constexpr auto fields = std::tuple{field("preset", &Look::preset).optional().omit_empty(),
                                            field("bg", &Look::bg).optional().omit_empty(),
                                            field("fg", &Look::fg).optional().omit_empty(),
                                            field("accent", &Look::accent).optional().omit_empty(),
                                            field("font", &Look::font).optional().omit_empty(),
                                            field("size", &Look::size).optional().omit_empty(),
                                            field("pos", &Look::pos).optional().omit_empty(),
                                            field("anim", &Look::anim).optional().omit_empty(),
                                            field("dur", &Look::dur).optional().omit_empty(),
                                            field("sound", &Look::sound).optional().omit_empty(),
                                            field("showName", &Look::show_name).optional().omit_empty()};
};

// No key is required: an empty object reads as a sound with an empty file name, volume 0.8, gain
// 0, start 0 and no end.
template <>
struct Record<SoundSpec> {
  static constexpr std::string_view name = "SoundSpec";
  // Members without a row in the table are kept here. If a row's key were renamed, the value under
  // the old key would end up here and the field would take its default.
  static constexpr auto unknown = &SoundSpec::unknown;
  // Both starting values, 0.8 and 0, lie inside their ranges, so a default put in place of an odd
  // number is itself in range. Keep that true when changing either.
  static constexpr auto fields =
      // The volume slider's range, and the loudness analysis's (audio/probe.cpp).
      std::tuple{field("file", &SoundSpec::file),
                 field("volume", &SoundSpec::volume).range(0, 1).odd_to_default(),
                 field("gainDb", &SoundSpec::gain_db).range(-24, 12).odd_to_default(),
                 field("startMs", &SoundSpec::start_ms),
                 field("endMs", &SoundSpec::end_ms),
                 field("durationMs", &SoundSpec::duration_ms)};
};

// A partial object is enough: one with only `color` keeps similarity 0.4 and smoothness 0.08. A
// record of defaults is still not the same as none in `VisualSpec::chroma_key`.
template <>
struct Record<ChromaKey> {
  static constexpr std::string_view name = "ChromaKey";
  static constexpr auto fields =
      std::tuple{field("color", &ChromaKey::color), field("similarity", &ChromaKey::similarity),
                 field("smoothness", &ChromaKey::smoothness)};
};

// Both keys are required, so the member's start at `MediaKind::Image` does not stand in for a
// missing `kind`; the read fails instead.
template <>
struct Record<visual_source::File> {
  static constexpr std::string_view name = "VisualSource::File";
  static constexpr std::string_view word = "file";
  static constexpr auto fields = std::tuple{field("file", &visual_source::File::file).required(),
                                            field("kind", &visual_source::File::kind).required()};
};

// {"type":"preset","preset":"confetti"} selects this alternative by `word`, then fills `preset`;
// `param` may be missing and stays none. The first "preset" is the value of the tag, the second a
// key beside it.
template <>
struct Record<visual_source::Preset> {
  static constexpr std::string_view name = "VisualSource::Preset";
  static constexpr std::string_view word = "preset";
  static constexpr auto fields = std::tuple{field("preset", &visual_source::Preset::preset).required(),
                                            field("param", &visual_source::Preset::param).optional()};
};

// The tag decides between this and the file alternative, not the keys present: "type":"url" with a
// `file` key but no `url` fails.
template <>
struct Record<visual_source::Url> {
  static constexpr std::string_view name = "VisualSource::Url";
  static constexpr std::string_view word = "url";
  static constexpr auto fields = std::tuple{field("url", &visual_source::Url::url).required(),
                                            field("kind", &visual_source::Url::kind).required()};
};

// The alternatives come from the `std::variant`, so a new one needs both a place there and a
// `Record` with its own `word`.
template <>
struct Union<VisualSource> {
  static constexpr std::string_view name = "VisualSource";
  static constexpr std::string_view tag = "type";
};

template <>
struct Record<VisualSpec> {
  static constexpr std::string_view name = "VisualSpec";
  static constexpr auto unknown = &VisualSpec::unknown;
  // These values must match the member initializers in records.hpp. An object with only "scale"
  // thus keeps the confetti source, the "pop" animation and the "random" position.
  static VisualSpec defaults() { return build_default_visual_spec(); }
  // `x` and `y` are the only keys of the visual left out when none; a short array form
  // takes them from the default visual like every other key.
  static constexpr auto fields =
      std::tuple{field("source", &VisualSpec::source),          field("animation", &VisualSpec::animation),
                 field("position", &VisualSpec::position),      field("x", &VisualSpec::x).omit_empty(),
                 field("y", &VisualSpec::y).omit_empty(),       field("scale", &VisualSpec::scale),
                 field("durationMs", &VisualSpec::duration_ms), field("chromaKey", &VisualSpec::chroma_key)};
};

// The key `template` is a C++ keyword, so the member cannot share its name.
template <>
struct Record<TextSpec> {
  static constexpr std::string_view name = "TextSpec";
  static constexpr auto unknown = &TextSpec::unknown;
  static TextSpec defaults() { return default_text_spec(); }
  static constexpr auto fields =
      std::tuple{field("template", &TextSpec::template_text), field("style", &TextSpec::style)};
};

// All four texts start empty, so an empty object gives a record with blank fields, which is not
// equal to a card whose `license` is none.
template <>
struct Record<LicenseInfo> {
  static constexpr std::string_view name = "LicenseInfo";
  static constexpr auto unknown = &LicenseInfo::unknown;
  static constexpr auto fields =
      std::tuple{field("source", &LicenseInfo::source), field("author", &LicenseInfo::author),
                 field("license", &LicenseInfo::license), field("url", &LicenseInfo::url)};
};

// An object with only "voice" keeps the template "{message}" and volume 1, not the 0.8 a sound
// starts at.
template <>
struct Record<TtsSpec> {
  static constexpr std::string_view name = "TtsSpec";
  static constexpr auto unknown = &TtsSpec::unknown;
  static constexpr auto fields = std::tuple{field("template", &TtsSpec::template_text), field("voice", &TtsSpec::voice),
                                            field("volume", &TtsSpec::volume)};
};

// A missing `roles` reads as an empty list, which admits every chatter. An old trigger with
// `modOnly` must therefore go through `migrate_mod_only` before this table reads it, or its
// restriction is lost.
template <>
struct Record<trigger::ChatCommand> {
  static constexpr std::string_view name = "Trigger::ChatCommand";
  static constexpr std::string_view word = "chatCommand";
  // `id` is left out while it equals its default, the empty string, so an entry that has not been
  // given one writes no `id` key.
  static constexpr auto fields =
      std::tuple{field("command", &trigger::ChatCommand::command).required(),
                 field("roles", &trigger::ChatCommand::roles), field("id", &trigger::ChatCommand::id).omit_default()};
};

// `roles` may be missing here as well, so the migration has to come first for keywords too.
template <>
struct Record<trigger::ChatKeyword> {
  static constexpr std::string_view name = "Trigger::ChatKeyword";
  static constexpr std::string_view word = "chatKeyword";
  static constexpr auto fields =
      std::tuple{field("keyword", &trigger::ChatKeyword::keyword).required(),
                 field("roles", &trigger::ChatKeyword::roles), field("id", &trigger::ChatKeyword::id).omit_default()};
};

// `user` has no fallback. One entrance without it fails its card, and with it the read of the
// whole library, which stops at the first error.
template <>
struct Record<trigger::Entrance> {
  static constexpr std::string_view name = "Trigger::Entrance";
  static constexpr std::string_view word = "entrance";
  static constexpr auto fields = std::tuple{field("user", &trigger::Entrance::user).required(),
                                            field("id", &trigger::Entrance::id).omit_default()};
};

// {"type":"cheer","minBits":100} gives a lower bound of 100 and leaves `max_bits` none, so there
// is no upper bound.
template <>
struct Record<trigger::Cheer> {
  static constexpr std::string_view name = "Trigger::Cheer";
  static constexpr std::string_view word = "cheer";
  static constexpr auto fields = std::tuple{field("minBits", &trigger::Cheer::min_bits).required(),
                                            field("maxBits", &trigger::Cheer::max_bits).optional(),
                                            field("id", &trigger::Cheer::id).omit_default()};
};

// `label` is as necessary as `rewardId`: a trigger that carries only the reward's id is an error.
template <>
struct Record<trigger::ChannelPoints> {
  static constexpr std::string_view name = "Trigger::ChannelPoints";
  static constexpr std::string_view word = "channelPoints";
  static constexpr auto fields = std::tuple{field("rewardId", &trigger::ChannelPoints::reward_id).required(),
                                            field("label", &trigger::ChannelPoints::label).required(),
                                            field("id", &trigger::ChannelPoints::id).omit_default()};
};

// The member's initial `false` serves records built in code; JSON has to state `includeGifts`.
template <>
struct Record<trigger::Sub> {
  static constexpr std::string_view name = "Trigger::Sub";
  static constexpr std::string_view word = "sub";
  static constexpr auto fields = std::tuple{field("includeGifts", &trigger::Sub::include_gifts).required(),
                                            field("id", &trigger::Sub::id).omit_default()};
};

template <>
struct Record<trigger::Raid> {
  static constexpr std::string_view name = "Trigger::Raid";
  static constexpr std::string_view word = "raid";
  static constexpr auto fields = std::tuple{field("minViewers", &trigger::Raid::min_viewers).required(),
                                            field("id", &trigger::Raid::id).omit_default()};
};

// Amounts are doubles, so 2.5 can be a bound, whereas the bits of a cheer are whole unsigned
// 32-bit numbers.
template <>
struct Record<trigger::Tip> {
  static constexpr std::string_view name = "Trigger::Tip";
  static constexpr std::string_view word = "tip";
  static constexpr auto fields = std::tuple{field("minAmount", &trigger::Tip::min_amount).required(),
                                            field("maxAmount", &trigger::Tip::max_amount).optional(),
                                            field("id", &trigger::Tip::id).omit_default()};
};

// {"type":"raid","minViewers":5} yields a `trigger::Raid` with `min_viewers` 5. The remaining keys
// are judged by that alternative's table alone.
template <>
struct Union<Trigger> {
  static constexpr std::string_view name = "Trigger";
  static constexpr std::string_view tag = "type";
};

// `revert` must be spelled out: a scene switch without it fails and does not count as false.
template <>
struct Record<obs_action::SwitchScene> {
  static constexpr std::string_view name = "ObsAction::SwitchScene";
  static constexpr std::string_view word = "switchScene";
  static constexpr auto fields = std::tuple{field("scene", &obs_action::SwitchScene::scene).required(),
                                            field("revert", &obs_action::SwitchScene::revert).required(),
                                            field("id", &obs_action::SwitchScene::id).omit_default()};
};

template <>
struct Record<obs_action::SourceVisibility> {
  static constexpr std::string_view name = "ObsAction::SourceVisibility";
  static constexpr std::string_view word = "sourceVisibility";
  static constexpr auto fields = std::tuple{field("scene", &obs_action::SourceVisibility::scene).required(),
                                            field("source", &obs_action::SourceVisibility::source).required(),
                                            field("visible", &obs_action::SourceVisibility::visible).required(),
                                            field("revert", &obs_action::SourceVisibility::revert).required(),
                                            field("id", &obs_action::SourceVisibility::id).omit_default()};
};

// `source` is plain text here, unlike the key of the same name in a visual, which holds a tagged
// object.
template <>
struct Record<obs_action::FilterEnabled> {
  static constexpr std::string_view name = "ObsAction::FilterEnabled";
  static constexpr std::string_view word = "filterEnabled";
  static constexpr auto fields = std::tuple{field("source", &obs_action::FilterEnabled::source).required(),
                                            field("filter", &obs_action::FilterEnabled::filter).required(),
                                            field("enabled", &obs_action::FilterEnabled::enabled).required(),
                                            field("revert", &obs_action::FilterEnabled::revert).required(),
                                            field("id", &obs_action::FilterEnabled::id).omit_default()};
};

// The tag is spelled as for triggers, but each union knows only its own words: "raid" inside
// `obsActions` fails.
template <>
struct Union<ObsAction> {
  static constexpr std::string_view name = "ObsAction";
  static constexpr std::string_view tag = "type";
};

// The rows give the indexes `match_item_field` returns: `id` is 0, `look` 9, `createdAt` 17, and
// "effect", having no row, gets 18. The array ["a1","Horn"] sets `id` and `name`; the rest comes
// from the default card, such as color "yellow" and cooldowns 10 and 60. A row inserted in the
// middle shifts the meaning of every later array element.
template <>
struct Record<Item> {
  static constexpr std::string_view name = "Item";
  // Kept members take part in the defaulted `==`, so two cards that differ only in them are
  // unequal.
  static constexpr auto unknown = &Item::unknown;
  static constexpr auto unkeyed = std::tuple{&Item::effect};  // a text alert's transient card only
  // Has to stay equal to `Item{}`, or cards built in code and cards read from JSON would start
  // from different values.
  static Item defaults() { return default_item(); }
  // No key is required: every absent key, and every element after a short array form, takes
  // the default card's value. `effect` has no key: readers leave it none, writers skip it.
  static constexpr auto fields = std::tuple{field("id", &Item::id),
                                            field("name", &Item::name),
                                            field("emoji", &Item::emoji),
                                            field("color", &Item::color),
                                            field("tags", &Item::tags),
                                            field("favorite", &Item::favorite),
                                            field("sound", &Item::sound),
                                            field("visual", &Item::visual),
                                            field("text", &Item::text),
                                            field("look", &Item::look).omit_empty(),
                                            field("hotkey", &Item::hotkey),
                                            field("triggers", &Item::triggers),
                                            field("cooldownSecs", &Item::cooldown_secs),
                                            field("userCooldownSecs", &Item::user_cooldown_secs),
                                            field("license", &Item::license),
                                            field("tts", &Item::tts),
                                            field("obsActions", &Item::obs_actions),
                                            field("createdAt", &Item::created_at)};
};

}  // namespace qb::json
