/*
 * Maps the overlay records to JSON objects, one table per record, for both directions of the
 * protocol. A table pairs each key with a member, and the tuple's order is the order of the keys.
 * Records that are alternatives of a message or reply also have a word, the value found under the
 * union's "type" key; records without one appear only nested inside others. The page relies on
 * these spellings, so renaming a C++ member is harmless while changing a key or word changes the
 * protocol.
 */
#pragma once
// The overlay protocol's key tables: written in protocol order, "type" first. The overlay page's
// scripts are checked against them.

#include "json/record.hpp"
#include "overlay/protocol.hpp"
#include "store/item/json_tables.hpp"

namespace qb::json {

// Serves twice within a play, under "sound" for the item's own sound and under "tts", so a key
// added here shows up in both.
template <>
struct Record<OverlaySound> {
  static constexpr std::string_view name = "OverlaySound";
  static constexpr auto fields =
      std::tuple{field("url", &OverlaySound::url), field("gain", &OverlaySound::gain),
                 field("startMs", &OverlaySound::start_ms), field("endMs", &OverlaySound::end_ms)};
};
// Written only as the value of a visual's "chromaKey", hence no word of its own.
template <>
struct Record<OverlayChromaKey> {
  static constexpr std::string_view name = "OverlayChromaKey";
  static constexpr auto fields =
      std::tuple{field("color", &OverlayChromaKey::color), field("similarity", &OverlayChromaKey::similarity),
                 field("smoothness", &OverlayChromaKey::smoothness)};
};
// One flat shape covers images, videos and presets, with "kind" telling them apart. The optional
// members here have no omit_empty mark, unlike "look" in the effect table.
template <>
struct Record<OverlayVisual> {
  static constexpr std::string_view name = "OverlayVisual";
  static constexpr auto fields = std::tuple{field("kind", &OverlayVisual::kind),
                                            field("url", &OverlayVisual::url),
                                            field("preset", &OverlayVisual::preset),
                                            field("param", &OverlayVisual::param),
                                            field("animation", &OverlayVisual::animation),
                                            field("position", &OverlayVisual::position),
                                            field("scale", &OverlayVisual::scale),
                                            field("x", &OverlayVisual::x),
                                            field("y", &OverlayVisual::y),
                                            field("durationMs", &OverlayVisual::duration_ms),
                                            field("loopVideo", &OverlayVisual::loop_video),
                                            field("chromaKey", &OverlayVisual::chroma_key)};
};
template <>
struct Record<OverlayText> {
  static constexpr std::string_view name = "OverlayText";
  static constexpr auto fields =
      std::tuple{field("content", &OverlayText::content), field("style", &OverlayText::style)};
};
// Only "look" is marked omit_empty: an effect without one ends at "durationMs", while an empty
// text member such as "amount" carries no such mark.
template <>
struct Record<OverlayEffect> {
  static constexpr std::string_view name = "OverlayEffect";
  static constexpr auto fields = std::tuple{field("style", &OverlayEffect::style),
                                            field("text", &OverlayEffect::text),
                                            field("name", &OverlayEffect::name),
                                            field("amount", &OverlayEffect::amount),
                                            field("durationMs", &OverlayEffect::duration_ms),
                                            field("look", &OverlayEffect::look).optional().omit_empty()};
};
// The last three keys disappear when their members are empty, so a plain play ends at "tts". The
// media key is filled in per page by the server, and a play serialized before that has no
// "mediaKey" at all.
template <>
struct Record<OverlayPlay> {
  static constexpr std::string_view name = "OverlayMessage::Play";
  static constexpr std::string_view word = "play";
  static constexpr auto fields = std::tuple{field("playId", &OverlayPlay::play_id),
                                            field("itemId", &OverlayPlay::item_id),
                                            field("itemName", &OverlayPlay::item_name),
                                            field("sound", &OverlayPlay::sound),
                                            field("visual", &OverlayPlay::visual),
                                            field("text", &OverlayPlay::text),
                                            field("tts", &OverlayPlay::tts),
                                            field("effect", &OverlayPlay::effect).optional().omit_empty(),
                                            field("holdMs", &OverlayPlay::hold_ms).optional().omit_empty(),
                                            field("mediaKey", &OverlayPlay::media_key).optional().omit_empty()};
};
// With no fields, the tag is the whole message: {"type":"stop"}.
template <>
struct Record<OverlayStop> {
  static constexpr std::string_view name = "OverlayMessage::Stop";
  static constexpr std::string_view word = "stop";
  static constexpr auto fields = std::tuple{};
};
// Unlike the plain stop, this names one play: {"type":"stopPlay","playId":"p1"}. The two words
// must stay distinct, as they tell the page how much to stop.
template <>
struct Record<OverlayStopPlay> {
  static constexpr std::string_view name = "OverlayMessage::StopPlay";
  static constexpr std::string_view word = "stopPlay";
  static constexpr auto fields = std::tuple{field("playId", &OverlayStopPlay::play_id)};
};
// Has the same empty body as the stop, so the word alone separates them on the wire.
template <>
struct Record<OverlayTest> {
  static constexpr std::string_view name = "OverlayMessage::Test";
  static constexpr std::string_view word = "test";
  static constexpr auto fields = std::tuple{};
};
// An element of the stage's "avoid" list, never a message by itself.
template <>
struct Record<OverlayRect> {
  static constexpr std::string_view name = "OverlayRect";
  static constexpr auto fields =
      std::tuple{field("x", &OverlayRect::x), field("y", &OverlayRect::y), field("w", &OverlayRect::w),
                 field("h", &OverlayRect::h), field("label", &OverlayRect::label)};
};
// "avoid" is a list whose elements go through the OverlayRect table. "tipLinkMode" travels as the
// word held in the member, so the page's script has to know the same three words.
template <>
struct Record<OverlayStage> {
  static constexpr std::string_view name = "OverlayMessage::Stage";
  static constexpr std::string_view word = "stage";
  static constexpr auto fields = std::tuple{
      field("safeMargin", &OverlayStage::safe_margin),     field("avoid", &OverlayStage::avoid),
      field("comboEnabled", &OverlayStage::combo_enabled), field("tipLinkMode", &OverlayStage::tip_link_mode),
      field("tipLinkQr", &OverlayStage::tip_link_qr),      field("credit", &OverlayStage::credit),
      field("language", &OverlayStage::language)};
};
template <>
struct Record<OverlayTipUrl> {
  static constexpr std::string_view name = "OverlayMessage::TipUrl";
  static constexpr std::string_view word = "tipUrl";
  static constexpr auto fields = std::tuple{field("url", &OverlayTipUrl::url)};
};
// The variant's held alternative supplies the word, so an alternative added to OverlayMessage
// needs a Record with a word unlike the others.
template <>
struct Union<OverlayMessage> {
  static constexpr std::string_view name = "OverlayMessage";
  static constexpr std::string_view tag = "type";
};

// A greeting with no content: the tag is all that a page has to send.
template <>
struct Record<ReplyHello> {
  static constexpr std::string_view name = "OverlayReply::Hello";
  static constexpr std::string_view word = "hello";
  static constexpr auto fields = std::tuple{};
};
// required() makes a reply without "playId" a read failure, rather than an ended play with an
// empty id that would match nothing.
template <>
struct Record<ReplyEnded> {
  static constexpr std::string_view name = "OverlayReply::Ended";
  static constexpr std::string_view word = "ended";
  static constexpr auto fields = std::tuple{field("playId", &ReplyEnded::play_id).required()};
};
// The two required keys name the play and say how its audio went; a missing "obs" reads as false,
// the same value as the member's own default.
template <>
struct Record<ReplyPlayed> {
  static constexpr std::string_view name = "OverlayReply::Played";
  static constexpr std::string_view word = "played";
  // A page that does not know whether it runs inside OBS leaves "obs" out.
  static constexpr auto fields =
      std::tuple{field("playId", &ReplyPlayed::play_id).required(), field("audio", &ReplyPlayed::audio).required(),
                 field("obs", &ReplyPlayed::obs).or_value(false)};
};
// Concerns the page and not one play, so there is no "playId" here.
template <>
struct Record<ReplyAudioState> {
  static constexpr std::string_view name = "OverlayReply::AudioState";
  static constexpr std::string_view word = "audioState";
  static constexpr auto fields = std::tuple{field("state", &ReplyAudioState::state).required()};
};
// Reading goes the other way from OverlayMessage: the text under "type" picks which reply record
// the remaining keys fill.
template <>
struct Union<OverlayReply> {
  static constexpr std::string_view name = "OverlayReply";
  static constexpr std::string_view tag = "type";
};

}  // namespace qb::json
