/*
 * Works out what a play will do before anything starts: how long each part lasts, which output
 * gets which clips, and what the overlay page shows. play_lengths comes first, and its result
 * feeds plan_routes, overlay_visual and audio_length, so they all agree on one cap and one speech
 * window. hold_ms comes last, because it reads the finished overlay message. Nothing here plays or
 * sends; a card that cannot go out comes back as an error.
 */
#include "engine/play_plan.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "engine/media_url.hpp"
#include "engine/overload.hpp"
#include "engine/play_rules.hpp"
#include "engine/route_gain.hpp"

namespace qb::engine {

using namespace detail;

namespace {

bool listed(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

// Sticks at UINT32_MAX instead of wrapping round to a short time.
std::uint32_t add_sat(std::uint32_t a, std::uint32_t b) {
  std::uint64_t s = std::uint64_t{a} + b;
  return s > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(s);
}
std::uint32_t sub_sat(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0; }

PlayLengths play_lengths(const Item& card, const Settings& settings, const std::optional<SpeechClip>& speech) {
  PlayLengths l;
  // A setting of 0 still gives one second. The product is taken in 64 bits, so 5,000,000 s clamps
  // to UINT32_MAX rather than wrapping.
  l.cap = settings.max_clip_secs == 0 ? 1000u
                                      : static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                            std::uint64_t{settings.max_clip_secs} * 1000, UINT32_MAX));
  const auto& sound = card.sound;
  std::optional<std::uint32_t> sound_end;
  if (sound) {
    // A duration of 0 counts as unknown: then only the card's own end mark can tell where the
    // sound stops, and without one the sound is open-ended.
    if (sound->duration_ms != 0)
      sound_end = sound->end_ms ? std::min(sound->duration_ms, *sound->end_ms) : sound->duration_ms;
    else sound_end = sound->end_ms;
  }
  l.open_ended = sound && !sound_end;
  // Start 2000, cap 10000 and sound end 8000 give min(12000, 8000) - 2000 = 6000 ms. An end at or
  // before the start gives 0.
  if (sound && !l.open_ended)
    l.clip_len = sub_sat(std::min(add_sat(sound->start_ms, l.cap), *sound_end), sound->start_ms);
  // Speech follows the sound and gets what the cap leaves: after a 6000 ms clip under a 10000 ms
  // cap, a 5000 ms speech is cut to 4000. An open-ended sound leaves nothing, so its speech is not
  // played.
  std::uint32_t remaining = !sound ? l.cap : (l.open_ended ? 0 : sub_sat(l.cap, l.clip_len));
  l.speech_plays = speech && card.tts && remaining != 0 && !l.open_ended;
  l.speech_len = l.speech_plays ? std::min(speech->duration_ms, remaining) : 0;
  if (l.speech_plays) l.window = SpeechWindow{speech->file, card.tts->volume, l.speech_len};
  return l;
}

// The stream sound goes either to a device or to the overlay page, never both. A problem there
// refuses the play, while a missing voice or monitor device only drops its side route.
Result<Routes> plan_routes(const Item& card, const Settings& settings, const status::Status& status,
                           const std::string& base, const PlayLengths& l, const std::optional<SpeechClip>& speech) {
  const auto& missing = status.audio.missing;
  auto clips = [&](float factor) { return play_gain(card, settings.master_volume, l.cap, l.window, factor); };
  Routes r;
  if (stream_to_device(settings)) {
    auto c = clips(1.0f);
    // A card with nothing to hear passes even when no stream device is chosen or connected.
    if (!c.empty()) {
      if (!settings.audio.stream_device) return fail("no stream device selected");
      if (listed(missing, *settings.audio.stream_device))
        return fail(fmt::format("stream device '{}' is not connected", *settings.audio.stream_device));
      r.stream = RoutePlan{std::move(c), settings.audio.stream_device, "stream"};
    }
  } else {
    if (card.sound) {
      auto url = media_url(base, card.sound->file);
      if (!url) return std::unexpected(url.error());
      // Clips are ordered sound first, so the front one is the sound; this needs a list that is
      // not empty.
      auto sound_clip = clips(1.0f).front();
      r.overlay_sound = OverlaySound{
          .url = *url, .gain = sound_clip.gain, .start_ms = card.sound->start_ms, .end_ms = sound_clip.end_ms};
    }
    // speech_plays is true only when both the speech and the card's tts are present, so both can
    // be dereferenced here.
    if (l.speech_plays) {
      auto url = media_url(base, speech->file);
      if (!url) return std::unexpected(url.error());
      r.overlay_speech = OverlaySound{.url = *url,
                                      .gain = speech_gain(card.tts->volume, settings.master_volume, 1.0f),
                                      .start_ms = 0,
                                      .end_ms = l.speech_len};
    }
  }
  const auto& vc = settings.voice_chat;
  // Kept for the monitor check below, which is why the voice route is planned first.
  std::optional<std::string> voice_device;
  if (vc.enabled && vc.output_device && !listed(missing, *vc.output_device)) {
    voice_device = vc.output_device;
    r.side.push_back({clips(vc.meme_volume), vc.output_device, "voice"});
  }
  if (settings.audio.monitor) {
    const auto monitor = monitor_route(settings, status);
    // No device plays the card twice.
    bool skip = monitor.device && listed(missing, *monitor.device);
    // Without a name there is nothing to compare, and the monitor route stays.
    const auto& name = monitor.name;
    if (name && ((r.stream && r.stream->device == name) || voice_device == name)) skip = true;
    if (!skip) r.side.push_back({clips(monitor.factor), monitor.device, "monitor"});
  }
  // Side routes left without clips go, so no device is asked to play nothing.
  std::erase_if(r.side, [](const RoutePlan& p) { return p.clips.empty(); });
  return r;
}

Result<std::optional<OverlayVisual>> overlay_visual(const Item& card, const std::string& base, const PlayLengths& l) {
  if (!card.visual) return std::optional<OverlayVisual>();
  const auto& v = *card.visual;
  struct Source {
    std::string kind;
    std::optional<std::string> url, preset, param;
  };
  auto source = std::visit(Overload{[&](const visual_source::File& f) -> Result<Source> {
                                      auto url = media_url(base, f.file);
                                      if (!url) return std::unexpected(url.error());
                                      return Source{f.kind == MediaKind::Video ? "video" : "image", *url, {}, {}};
                                    },
                                    [&](const visual_source::Url& u) -> Result<Source> {
                                      return Source{u.kind == MediaKind::Video ? "video" : "image", u.url, {}, {}};
                                    },
                                    [&](const visual_source::Preset& p) -> Result<Source> {
                                      return Source{"preset", {}, p.preset, p.param};
                                    }},
                           v.source);
  if (!source) return std::unexpected(source.error());
  const bool video = source->kind == "video";
  std::optional<OverlayChromaKey> chroma_key;
  // A preset gets no chroma key, even when the card has one set.
  if (v.chroma_key && source->kind != "preset")
    chroma_key = OverlayChromaKey{
        .color = v.chroma_key->color, .similarity = v.chroma_key->similarity, .smoothness = v.chroma_key->smoothness};
  // The card's own duration wins, then the sound's length raised to at least kMinShowWithSoundMs,
  // then the whole cap for a video or kImageShowMs for an image; the cap limits each. A video
  // loops only when the card sets a duration, since it may be shorter than that.
  std::uint32_t shown = 0;
  if (v.duration_ms) shown = std::min(*v.duration_ms, l.cap);
  else if (card.sound && !l.open_ended && l.clip_len > 0)
    shown = std::min(std::max(l.clip_len, kMinShowWithSoundMs), l.cap);
  else shown = std::min(video ? l.cap : kImageShowMs, l.cap);
  // One initializer names every member: a member added to the record fails to build here.
  return std::optional<OverlayVisual>(OverlayVisual{.kind = std::move(source->kind),
                                                    .url = std::move(source->url),
                                                    .preset = std::move(source->preset),
                                                    .param = std::move(source->param),
                                                    .animation = v.animation,
                                                    .position = v.position,
                                                    .scale = v.scale,
                                                    .x = v.x,
                                                    .y = v.y,
                                                    .duration_ms = shown,
                                                    .loop_video = video && v.duration_ms.has_value(),
                                                    .chroma_key = std::move(chroma_key)});
}

// An open-ended sound counts as the full cap. Otherwise sound and speech add up, as they play in
// turn: 6000 + 4000 = 10000 ms. No value means the card has nothing to hear, which is different
// from a length of 0.
std::optional<std::uint32_t> audio_length(const Item& card, const PlayLengths& l) {
  if (card.sound) return add_sat(l.open_ended ? l.cap : l.clip_len, l.speech_plays ? l.speech_len : 0);
  if (l.speech_plays) return l.speech_len;
  return std::nullopt;
}

// The longest part decides: 6000 ms of audio with an 8000 ms visual and a 3000 ms effect hold for
// 8000. Text has no length of its own, so a card with only text gets kNothingToHoldMs.
std::uint32_t hold_ms(std::optional<std::uint32_t> audio_len, const OverlayPlay& message) {
  std::optional<std::uint32_t> visual_len;
  if (message.visual) visual_len = message.visual->duration_ms;
  if (message.effect) visual_len = std::max(visual_len.value_or(0), message.effect->duration_ms);
  if (!audio_len && !visual_len) return kNothingToHoldMs;
  return std::max(audio_len.value_or(0), visual_len.value_or(0));
}

}  // namespace qb::engine
