#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>

#include "engine/media_url.hpp"
#include "engine/overload.hpp"
#include "engine/play.hpp"
#include "engine/play_plan.hpp"
#include "engine/play_rules.hpp"
#include "engine/templates.hpp"
#include "json/keyed_text.hpp"
#include "json/write.hpp"
#include "log/log.hpp"
#include "store/item/item_json.hpp"

namespace qb::engine {

using namespace detail;

namespace {

constexpr std::uint32_t kEndTimerSlackMs = 2000;

// Every clip of a route starts only while its play runs: a route that waited (the next clip, the
// secondary routes after the answer) must not sound after a stop.
// `asked`: when the play was asked for (a later clip of the route is asked when the one before
// it ends).
Result<void> play_sound_on_device(std::weak_ptr<Engine> weak, const std::string& play_id, RoutePlan plan,
                                  std::function<void()> on_end,
                                  std::chrono::steady_clock::time_point asked = std::chrono::steady_clock::now()) {
  auto engine = weak.lock();
  if (!engine || !engine->is_playing(play_id)) return {};
  if (plan.clips.empty()) {
    if (on_end) on_end();
    return {};
  }
  RouteClip clip = plan.clips.front();
  plan.clips.erase(plan.clips.begin());
  std::function<void()> callback = on_end;
  if (!plan.clips.empty()) {
    // The next clip starts when this one ends.
    callback = [weak, play_id, rest = plan, on_end]() mutable {
      std::string route = rest.route;
      if (auto r = play_sound_on_device(weak, play_id, std::move(rest), std::move(on_end)); !r)
        log::warn("engine", "{} playback: {}", route, r.error().display());
    };
  }
  auto path = engine->store().media_file(clip.file);
  if (!path) return fail(fmt::format("audio file not found: {}", clip.file));
  auto audio = engine->audio();
  if (!audio) return fail("audio thread is not running");
  auto started = audio->play(
      DevicePlay{*path, plan.device, clip.gain, clip.start_ms, clip.end_ms, play_id, std::move(callback), asked});
  // A stop between the check and the start sent its own stop ahead of this clip: stop it again.
  if (started && !engine->is_playing(play_id)) (void)audio->stop(play_id);
  return started;
}

// The card's media files that are gone from the media folder (deleted by hand, a copy that
// failed), each once: the sound's, then the visual's (a video that is its own sound counts once).
// An empty file counts as gone: it decodes to nothing (a copy cut off before its first byte).
constexpr rt::Duration kMediaSeenFor = std::chrono::seconds(1);
constexpr std::size_t kMediaSeenLimit = 64;  // the cards played lately; the oldest gives way

}  // namespace

bool Engine::media_found_lately(const std::string& file, rt::Instant now) {
  std::lock_guard g(media_seen_mu_);
  for (const auto& [name, at] : media_seen_)
    if (name == file) return rt::saturating_elapsed(at, now) < kMediaSeenFor;
  return false;
}

void Engine::note_media_found(const std::string& file, rt::Instant now) {
  std::lock_guard g(media_seen_mu_);
  auto& files = media_seen_;
  auto it = std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.first == file; });
  if (it == files.end() && files.size() >= kMediaSeenLimit)
    it = std::min_element(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  if (it == files.end()) files.emplace_back(file, now);
  else *it = {file, now};
}

namespace {

std::vector<std::string> missing_media(Engine& e, const Item& card) {
  std::vector<std::string> out;
  const rt::Instant now = e.clock().now();
  auto check = [&](const std::string& file) {
    if (file.empty() || std::find(out.begin(), out.end(), file) != out.end() || e.media_found_lately(file, now)) return;
    auto path = e.store().media_file(file);
    if (!path) {
      out.push_back(file);
      return;
    }
    std::error_code ec;
    auto st = std::filesystem::status(*path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return;  // not known to be gone
    if (!std::filesystem::exists(st)) out.push_back(file);
    else if (std::filesystem::is_regular_file(st) && std::filesystem::file_size(*path, ec) == 0 && !ec)
      out.push_back(file);
    else e.note_media_found(file, now);
  };
  if (card.sound) check(card.sound->file);
  if (card.visual)
    if (auto* f = std::get_if<visual_source::File>(&card.visual->source)) check(f->file);
  return out;
}

bool names_file(const std::vector<std::string>& files, const std::string& file) {
  return std::find(files.begin(), files.end(), file) != files.end();
}

std::string source_word(const PlaySource& source) {
  return std::visit(
      Overload{[](const TwitchSource& t) -> std::string { return t.kind == "redemption" ? "points" : "chat"; },
               [](const TipSource& t) -> std::string { return t.provider == "test" ? "test" : "tip"; },
               [](const TruneSource& t) -> std::string { return t.test ? "test" : "tip"; },
               [](const HotkeySource&) -> std::string { return "hotkey"; },
               [](const ManualSource&) -> std::string { return "click"; },
               [](const plays::RemoteSource&) -> std::string { return "click"; },
               [](const plays::ApiSource&) -> std::string { return "click"; }},
      source);
}

// The play's word for the usage signal, taken while the play starts (a test play's waiter may
// be answered and gone by the time the signal is sent).
std::string usage_word(Engine& e, const PlaySource& source, const std::string& play_id) {
  return e.has_answer_waiter(play_id) ? "test" : source_word(source);
}

void record_usage(Engine& e, bool text_only, const std::string& word) {
  const auto& ports = e.ports();
  if (ports.analytics) {
    bool live = e.status().shared()->obs_streaming || (ports.live_session && ports.live_session());
    std::string props;
    auto w = json::TextWriter::compact(props);
    w.begin_object();
    w.key("source");
    w.string(word);
    w.key("kind");
    w.string(text_only ? "text" : "media");
    w.key("live");
    w.boolean(live);
    w.end_object();
    ports.analytics("meme.played", std::move(props));
  }
  if (word != "test" && ports.count_play) ports.count_play();
}

}  // namespace

void answer_play_waiter(Engine& e, const std::string& play_id, std::string answer, bool in_obs) {
  e.answer_play_waiter(play_id, std::move(answer), in_obs);
}

namespace {

// A part whose file is gone plays no more (the overlay would only get a 404); the rest of the
// card still plays and the play says what was missing (`note`). With nothing left it fails.
struct PlayableCard {
  std::optional<Item> reduced;  // none: the whole card plays
  std::string note;
};
Result<PlayableCard> without_missing_media(Engine& e, const Item& card, const std::optional<SpeechClip>& speech) {
  auto gone = missing_media(e, card);
  if (gone.empty()) return PlayableCard{};
  std::string files;
  for (const auto& f : gone) files += (files.empty() ? "" : ", ") + f;
  PlayableCard out{card, json::keyed_text("err.mediaMissing", {{"files", files}})};
  Item& reduced = *out.reduced;
  if (reduced.sound && names_file(gone, reduced.sound->file)) reduced.sound.reset();
  if (reduced.visual)
    if (auto* f = std::get_if<visual_source::File>(&reduced.visual->source); f && names_file(gone, f->file))
      reduced.visual.reset();
  bool left = reduced.sound || reduced.visual || reduced.effect || reduced.text || (speech && reduced.tts);
  if (!left) return fail(out.note);
  return out;
}

std::optional<OverlayText> caption_of(const Item& card, const PlaySource& source) {
  if (!card.text) return std::nullopt;
  auto values = template_values_from_source(source);
  auto t = render_item_template(card.text->template_text, values, card.name, values.message);
  if (!t) return std::nullopt;
  return OverlayText{.content = std::move(*t), .style = card.text->style};
}

std::optional<OverlayEffect> effect_of(const Item& card) {
  if (!card.effect) return std::nullopt;
  const auto& fx = *card.effect;
  return OverlayEffect{.style = fx.style,
                       .text = fx.text,
                       .name = fx.name,
                       .amount = fx.amount,
                       .duration_ms = fx.duration_ms,
                       .look = fx.look};
}

bool has_overlay_part(const OverlayPlay& m) { return m.sound || m.tts || m.visual || m.effect || m.text; }

// The stream device's first clip, which must start for the play to go ahead. A card with
// nothing on the page ends when its sound does.
Result<void> start_stream_route(Engine& e, const Item& card, const std::string& play_id, RoutePlan plan,
                                std::chrono::steady_clock::time_point asked) {
  std::weak_ptr<Engine> weak = e.weak_from_this();
  std::function<void()> on_end;
  if (!card.visual && !card.effect)
    on_end = [weak, play_id] {
      if (auto eng = weak.lock()) engine_play_ended(*eng, play_id);
    };
  if (auto r = play_sound_on_device(weak, play_id, std::move(plan), std::move(on_end), asked); !r) {
    e.unmark_playing(play_id);
    return std::unexpected(std::move(r.error()).context("stream device playback"));
  }
  answer_play_waiter(e, play_id, "device", false);
  return {};
}

// What no answer depends on goes after the overlay message: the secondary routes and the usage
// signals. The routes wait on the audio thread, so they start in lanes of their own: the work
// handed to `after` (the next plays' log entries and status among it) never waits for a device.
void hand_over_after_work(Engine& e, const AfterPlay& after, const Item& card, const PlaySource& source,
                          const std::string& play_id, std::vector<RoutePlan> side,
                          std::chrono::steady_clock::time_point asked) {
  bool counted = e.ports().analytics || e.ports().count_play;
  if (side.empty() && !counted) return;
  std::string word = counted ? usage_word(e, source, play_id) : std::string();
  bool text_only = !card.visual && !card.sound;
  run_after(e, after,
            [weak = e.weak_from_this(), play_id, plans = std::move(side), counted, text_only, word,
             asked](Engine& en) mutable {
              if (!plans.empty())
                en.start_side_routes([weak, play_id, plans = std::move(plans), asked]() mutable {
                  for (auto& plan : plans) {
                    std::string route = plan.route;
                    if (auto r = play_sound_on_device(weak, play_id, std::move(plan), nullptr, asked); !r)
                      log::warn("engine", "{} playback: {}", route, r.error().display());
                  }
                });
              if (counted) record_usage(en, text_only, word);
            });
}

// The card's OBS actions, handed to the OBS action queue; they run only while the streaming app
// is OBS (kept on the card otherwise, so switching back brings them back).
void start_obs_actions(Engine& e, const Item& card, const PlaySource& source, const Settings& settings,
                       const std::string& play_id) {
  if (card.obs_actions.empty() || !e.ports().obs || settings.stream_app != StreamApp::Obs) return;
  auto [over_tx, over_rx] = rt::oneshot<std::monostate>();
  run_obs_action_queue(e, ObsRun{settings.obs.url, settings.obs.password, card.obs_actions, std::move(over_rx)}, card,
                       source);
  e.keep_end_signal(play_id, std::move(over_tx));
}

}  // namespace

void engine_prepare_outputs(Engine& e, std::vector<std::string> devices) {
  // No names start no thread (the sound goes to the overlay page alone), but a running thread
  // hears of them: it closes the streams of devices no longer played on.
  auto audio = devices.empty() ? e.audio_if_started() : e.audio();
  if (audio) audio->prepare(std::move(devices));
}

Result<std::string> play_item_on_outputs(Engine& e, const Item& whole_card, const PlaySource& source,
                                         const Settings& settings, const std::string& play_id,
                                         const std::optional<SpeechClip>& speech, const AfterPlay& after) {
  // Every route counts from here, also one that starts only once the stream device answered.
  const auto asked = std::chrono::steady_clock::now();
  auto status = e.status().shared();
  if (speech) e.note_speech_file(play_id, speech->file);
  auto playable = without_missing_media(e, whole_card, speech);
  if (!playable) return std::unexpected(std::move(playable.error()));
  const Item& card = playable->reduced ? *playable->reduced : whole_card;

  // Everything that can refuse the play comes before anything starts.
  const std::string base = overlay_base_url(e, settings);
  const PlayLengths lengths = play_lengths(card, settings, speech);
  auto routes = plan_routes(card, settings, *status, base, lengths, speech);
  if (!routes) return std::unexpected(std::move(routes.error()));
  auto visual = overlay_visual(card, base, lengths);
  if (!visual) return std::unexpected(std::move(visual.error()));

  const auto audio_len = audio_length(card, lengths);
  OverlayPlay message{.play_id = play_id,
                      .item_id = card.id,
                      .item_name = card.name,
                      .sound = routes->overlay_sound,
                      .visual = std::move(*visual),
                      .text = caption_of(card, source),
                      .tts = routes->overlay_speech,
                      .effect = effect_of(card),
                      // Only a page that hears nothing needs to be told how long the audio lasts.
                      .hold_ms = (audio_len && routes->stream) ? audio_len : std::nullopt,
                      .media_key = std::nullopt};  // the server puts one on each page's copy
  const std::uint32_t hold = hold_ms(audio_len, message);

  e.mark_playing(play_id, card.id);
  if (routes->stream)
    if (auto r = start_stream_route(e, card, play_id, std::move(*routes->stream), asked); !r)
      return std::unexpected(r.error());
  if (has_overlay_part(message))
    (void)e.overlay().send(std::move(message));  // no page connected: the end timer ends the play
  hand_over_after_work(e, after, card, source, play_id, std::move(routes->side), asked);
  start_obs_actions(e, card, source, settings, play_id);
  end_play_after_hold(e, play_id, std::chrono::milliseconds(add_sat(hold, kEndTimerSlackMs)));
  return playable->note;
}

}  // namespace qb::engine
