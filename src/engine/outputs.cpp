#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "engine/play.hpp"
#include "engine/play_rules.hpp"
#include "engine/templates.hpp"
#include "engine/media_url.hpp"
#include "json/keyed_text.hpp"
#include "json/write.hpp"
#include "log/log.hpp"
#include "store/item/item_json.hpp"

namespace qb::engine {

using namespace detail;

namespace {

constexpr std::uint32_t kImageShowMs = 4000;
constexpr std::uint32_t kMinShowWithSoundMs = 2500;
constexpr std::uint32_t kNothingToHoldMs = 4000;
constexpr std::uint32_t kEndTimerSlackMs = 2000;

std::uint32_t add_sat(std::uint32_t a, std::uint32_t b) {
  std::uint64_t s = std::uint64_t{a} + b;
  return s > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(s);
}
std::uint32_t sub_sat(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0; }

struct RoutePlan {
  std::vector<RouteClip> clips;
  std::optional<std::string> device;
  std::string route;
};

bool listed(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Every clip of a route starts only while its play runs: a route that waited (the next clip, the
// secondary routes after the answer) must not sound after a stop.
Result<void> play_sound_on_device(std::weak_ptr<Engine> weak, const std::string& play_id, RoutePlan plan,
                                  std::function<void()> on_end) {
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
  auto started =
      audio->play(DevicePlay{*path, plan.device, clip.gain, clip.start_ms, clip.end_ms, play_id, std::move(callback)});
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
  if (auto* t = std::get_if<TwitchSource>(&source)) return t->kind == "redemption" ? "points" : "chat";
  if (auto* t = std::get_if<TipSource>(&source)) return t->provider == "test" ? "test" : "tip";
  if (auto* t = std::get_if<TruneSource>(&source)) return t->test ? "test" : "tip";
  if (std::holds_alternative<HotkeySource>(source)) return "hotkey";
  return "click";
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

// The lengths of one play, in saturating milliseconds.
struct PlayLengths {
  std::uint32_t cap = 0;
  bool open_ended = false;     // a sound whose end nothing tells
  std::uint32_t clip_len = 0;  // the sound's, when it is not open-ended
  bool speech_plays = false;
  std::uint32_t speech_len = 0;
  std::optional<SpeechWindow> window;  // the speech's clip, when it plays
};

PlayLengths play_lengths(const Item& card, const Settings& settings, const std::optional<SpeechClip>& speech) {
  PlayLengths l;
  l.cap = settings.max_clip_secs == 0 ? 1000u
                                      : static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                            std::uint64_t{settings.max_clip_secs} * 1000, UINT32_MAX));
  const auto& sound = card.sound;
  std::optional<std::uint32_t> sound_end;
  if (sound) {
    if (sound->duration_ms != 0)
      sound_end = sound->end_ms ? std::min(sound->duration_ms, *sound->end_ms) : sound->duration_ms;
    else sound_end = sound->end_ms;
  }
  l.open_ended = sound && !sound_end;
  if (sound && !l.open_ended)
    l.clip_len = sub_sat(std::min(add_sat(sound->start_ms, l.cap), *sound_end), sound->start_ms);
  std::uint32_t remaining = !sound ? l.cap : (l.open_ended ? 0 : sub_sat(l.cap, l.clip_len));
  l.speech_plays = speech && card.tts && remaining != 0 && !l.open_ended;
  l.speech_len = l.speech_plays ? std::min(speech->duration_ms, remaining) : 0;
  if (l.speech_plays) l.window = SpeechWindow{speech->file, card.tts->volume, l.speech_len};
  return l;
}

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

// Where the card's audio goes: the stream device or the overlay page, and the secondary devices.
struct Routes {
  std::optional<RoutePlan> stream;  // the stream routed to a device
  std::optional<OverlaySound> overlay_sound, overlay_speech;
  std::vector<RoutePlan> side;  // voice, then monitor; none without clips
};

Result<Routes> plan_routes(const Item& card, const Settings& settings, const status::Status& status,
                           const std::string& base, const PlayLengths& l, const std::optional<SpeechClip>& speech) {
  const auto& missing = status.audio.missing;
  auto clips = [&](float factor) { return play_gain(card, settings.master_volume, l.cap, l.window, factor); };
  Routes r;
  if (stream_to_device(settings)) {
    auto c = clips(1.0f);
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
      auto sound_clip = clips(1.0f).front();
      r.overlay_sound = OverlaySound{*url, sound_clip.gain, card.sound->start_ms, sound_clip.end_ms};
    }
    if (l.speech_plays) {
      auto url = media_url(base, speech->file);
      if (!url) return std::unexpected(url.error());
      r.overlay_speech = OverlaySound{*url, card.tts->volume * settings.master_volume, 0, l.speech_len};
    }
  }
  const auto& vc = settings.voice_chat;
  std::optional<std::string> voice_device;
  if (vc.enabled && vc.output_device && !listed(missing, *vc.output_device)) {
    voice_device = vc.output_device;
    r.side.push_back({clips(vc.meme_volume), vc.output_device, "voice"});
  }
  if (settings.audio.monitor) {
    const auto& chosen = settings.audio.monitor_device;
    std::optional<std::string> name = chosen;
    if (!name)
      for (const auto& d : status.audio.outputs)
        if (d.is_default) {
          name = d.name;
          break;
        }
    // No device plays the card twice.
    bool skip = chosen && listed(missing, *chosen);
    if (name && ((r.stream && r.stream->device == name) || voice_device == name)) skip = true;
    if (!skip) r.side.push_back({clips(settings.audio.monitor_volume), chosen, "monitor"});
  }
  std::erase_if(r.side, [](const RoutePlan& p) { return p.clips.empty(); });
  return r;
}

Result<std::optional<OverlayVisual>> overlay_visual(const Item& card, const std::string& base, const PlayLengths& l) {
  if (!card.visual) return std::optional<OverlayVisual>();
  const auto& v = *card.visual;
  OverlayVisual ov;
  bool video = false;
  if (auto* f = std::get_if<visual_source::File>(&v.source)) {
    auto url = media_url(base, f->file);
    if (!url) return std::unexpected(url.error());
    ov.url = *url;
    video = f->kind == MediaKind::Video;
    ov.kind = video ? "video" : "image";
  } else if (auto* u = std::get_if<visual_source::Url>(&v.source)) {
    ov.url = u->url;
    video = u->kind == MediaKind::Video;
    ov.kind = video ? "video" : "image";
  } else if (auto* p = std::get_if<visual_source::Preset>(&v.source)) {
    ov.kind = "preset";
    ov.preset = p->preset;
    ov.param = p->param;
  }
  ov.animation = v.animation;
  ov.position = v.position;
  ov.scale = v.scale;
  ov.x = v.x;
  ov.y = v.y;
  if (v.chroma_key && ov.kind != "preset")
    ov.chroma_key = OverlayChromaKey{v.chroma_key->color, v.chroma_key->similarity, v.chroma_key->smoothness};
  if (v.duration_ms) ov.duration_ms = std::min(*v.duration_ms, l.cap);
  else if (card.sound && !l.open_ended && l.clip_len > 0)
    ov.duration_ms = std::min(std::max(l.clip_len, kMinShowWithSoundMs), l.cap);
  else ov.duration_ms = std::min(video ? l.cap : kImageShowMs, l.cap);
  ov.loop_video = video && v.duration_ms.has_value();
  return std::optional<OverlayVisual>(std::move(ov));
}

std::optional<OverlayText> caption_of(const Item& card, const PlaySource& source) {
  if (!card.text) return std::nullopt;
  auto values = template_values_from_source(source);
  auto t = render_item_template(card.text->template_text, values, card.name, values.message);
  if (!t) return std::nullopt;
  return OverlayText{std::move(*t), card.text->style};
}

std::optional<OverlayEffect> effect_of(const Item& card) {
  if (!card.effect) return std::nullopt;
  const auto& fx = *card.effect;
  return OverlayEffect{fx.style, fx.text, fx.name, fx.amount, fx.duration_ms, fx.look};
}

// How long the card's audio lasts, if it has any.
std::optional<std::uint32_t> audio_length(const Item& card, const PlayLengths& l) {
  if (card.sound) return add_sat(l.open_ended ? l.cap : l.clip_len, l.speech_plays ? l.speech_len : 0);
  if (l.speech_plays) return l.speech_len;
  return std::nullopt;
}

// How long the play holds the stage: the longer of its audio and what it shows; the caption
// does not count.
std::uint32_t hold_ms(std::optional<std::uint32_t> audio_len, const OverlayPlay& message) {
  std::optional<std::uint32_t> visual_len;
  if (message.visual) visual_len = message.visual->duration_ms;
  if (message.effect) visual_len = std::max(visual_len.value_or(0), message.effect->duration_ms);
  if (!audio_len && !visual_len) return kNothingToHoldMs;
  return std::max(audio_len.value_or(0), visual_len.value_or(0));
}

bool has_overlay_part(const OverlayPlay& m) { return m.sound || m.tts || m.visual || m.effect || m.text; }

// The stream device's first clip, which must start for the play to go ahead. A card with
// nothing on the page ends when its sound does.
Result<void> start_stream_route(Engine& e, const Item& card, const std::string& play_id, RoutePlan plan) {
  std::weak_ptr<Engine> weak = e.weak_from_this();
  std::function<void()> on_end;
  if (!card.visual && !card.effect)
    on_end = [weak, play_id] {
      if (auto eng = weak.lock()) engine_play_ended(*eng, play_id);
    };
  if (auto r = play_sound_on_device(weak, play_id, std::move(plan), std::move(on_end)); !r) {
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
                          const std::string& play_id, std::vector<RoutePlan> side) {
  bool counted = e.ports().analytics || e.ports().count_play;
  if (side.empty() && !counted) return;
  std::string word = counted ? usage_word(e, source, play_id) : std::string();
  bool text_only = !card.visual && !card.sound;
  run_after(
      e, after,
      [weak = e.weak_from_this(), play_id, plans = std::move(side), counted, text_only, word](Engine& en) mutable {
        if (!plans.empty())
          en.start_side_routes([weak, play_id, plans = std::move(plans)]() mutable {
            for (auto& plan : plans) {
              std::string route = plan.route;
              if (auto r = play_sound_on_device(weak, play_id, std::move(plan), nullptr); !r)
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

Result<std::string> play_item_on_outputs(Engine& e, const Item& whole_card, const PlaySource& source,
                                         const Settings& settings, const std::string& play_id,
                                         const std::optional<SpeechClip>& speech, const AfterPlay& after) {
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
                      .hold_ms = (audio_len && routes->stream) ? audio_len : std::nullopt};
  const std::uint32_t hold = hold_ms(audio_len, message);

  e.mark_playing(play_id, card.id);
  if (routes->stream)
    if (auto r = start_stream_route(e, card, play_id, std::move(*routes->stream)); !r)
      return std::unexpected(r.error());
  if (has_overlay_part(message))
    (void)e.overlay().send(std::move(message));  // no page connected: the end timer ends the play
  hand_over_after_work(e, after, card, source, play_id, std::move(routes->side));
  start_obs_actions(e, card, source, settings, play_id);
  end_play_after_hold(e, play_id, std::chrono::milliseconds(add_sat(hold, kEndTimerSlackMs)));
  return playable->note;
}

namespace {

// Under the engine lock: the deadline the end timer should now be armed for, if it must be
// (re-)armed; a timer already armed for that deadline or an earlier one stays.
std::optional<Engine::EndTimer> end_timer_to_arm_locked(EndDeadlines& d) {
  if (d.soonest.empty()) return std::nullopt;
  Instant at = d.soonest.begin()->first;
  if (d.armed && *d.armed <= at) return std::nullopt;
  d.armed = at;
  return std::pair{at, ++d.generation};
}

void arm_end_timer(Engine& e, Instant at, std::uint64_t generation);

}  // namespace

void Engine::keep_end_signal(const std::string& play_id, rt::OneshotSender<std::monostate> over) {
  std::lock_guard g(mu_);
  if (!state_.playing.contains(play_id)) return;  // `over` is dropped here
  state_.end_signals.erase(play_id);              // a signal already stored fires
  state_.end_signals.emplace(play_id, std::move(over));
}

std::optional<Engine::EndTimer> Engine::add_end_deadline(const std::string& play_id, rt::Duration delay) {
  std::lock_guard g(mu_);
  // A play that already ended (its page answered at once) gets no deadline.
  if (!state_.playing.contains(play_id)) return std::nullopt;
  state_.end_deadlines.add(play_id, clock_->now() + delay);
  return end_timer_to_arm_locked(state_.end_deadlines);
}

Engine::DuePlays Engine::take_due_plays(std::uint64_t generation) {
  std::lock_guard g(mu_);
  DuePlays out;
  auto& d = state_.end_deadlines;
  if (generation != d.generation) return out;  // replaced by a timer for an earlier deadline
  d.armed.reset();
  Instant now = clock_->now();
  while (!d.soonest.empty() && d.soonest.begin()->first <= now) {
    out.due.push_back(d.soonest.begin()->second);
    d.remove(out.due.back());
  }
  out.next = end_timer_to_arm_locked(d);
  return out;
}

namespace {

// The end timer fired: every play whose deadline passed ends, and the timer is armed for the
// next deadline.
void end_due_plays(Engine& e, std::uint64_t generation) {
  auto [due, next] = e.take_due_plays(generation);
  if (next) arm_end_timer(e, next->first, next->second);
  for (const auto& play_id : due) engine_play_ended(e, play_id);
}

void arm_end_timer(Engine& e, Instant at, std::uint64_t generation) {
  std::weak_ptr<Engine> weak = e.weak_from_this();
  (void)e.timers().after(rt::saturating_elapsed(e.clock().now(), at), [weak, generation] {
    if (auto eng = weak.lock()) end_due_plays(*eng, generation);
  });
}

}  // namespace

void end_play_after_hold(Engine& e, const std::string& play_id, rt::Duration delay) {
  if (!e.ports().timers) return;
  auto arm = e.add_end_deadline(play_id, delay);
  if (arm) arm_end_timer(e, arm->first, arm->second);
}

namespace {

// A failed OBS action as the windows show it: the action with its names, and why.
std::string obs_action_failure_text(const ObsAction& action, std::string_view reason) {
  return std::visit(
      [&](const auto& a) -> std::string {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, obs_action::SwitchScene>)
          return json::keyed_text("err.obsAction.switchScene", {{"scene", a.scene}, {"reason", reason}});
        else if constexpr (std::is_same_v<T, obs_action::SourceVisibility>)
          return json::keyed_text(a.visible ? "err.obsAction.showSource" : "err.obsAction.hideSource",
                                  {{"source", a.source}, {"scene", a.scene}, {"reason", reason}});
        else
          return json::keyed_text(a.enabled ? "err.obsAction.enableFilter" : "err.obsAction.disableFilter",
                                  {{"filter", a.filter}, {"source", a.source}, {"reason", reason}});
      },
      action);
}

// Reports the outcome of one OBS run exactly once; a reply dropped unanswered means the worker
// is gone. A failure is also the play's second activity entry, so the streamer sees which
// action did not happen (the play itself went on and was logged as played).
class ObsReport {
 public:
  ObsReport(Engine& e, const std::vector<ObsAction>& actions, const Item& card, PlaySource source)
      : engine_(e.weak_from_this()), hub_(e.ports().status), actions_(actions), source_(std::move(source)) {
    card_.id = card.id;
    card_.name = card.name;
  }
  ~ObsReport() { report(ObsRunAnswer{fail("OBS action queue stopped"), 0, "err.obs"}); }
  void report(ObsRunAnswer answer) {
    if (done_.exchange(true)) return;
    if (answer.result) {
      status::status_set_obs_connected(*hub_);
      return;
    }
    const Error& error = answer.result.error();
    log::warn("engine", "obs actions: {}", error.display());
    status::status_set_obs_error(*hub_, error);
    auto e = engine_.lock();
    if (!e || actions_.empty()) return;
    const ObsAction& failed = actions_[std::min(answer.failed_action, actions_.size() - 1)];
    record_play_log_entry(*e, make_play_log_entry(e->clock(), &card_, source_, outcome::kError,
                                                  obs_action_failure_text(failed, answer.reason)));
  }

 private:
  std::weak_ptr<Engine> engine_;
  std::shared_ptr<status::StatusHub> hub_;
  std::vector<ObsAction> actions_;
  Item card_;
  PlaySource source_;
  std::atomic<bool> done_{false};
};
}  // namespace

void run_obs_action_queue(Engine& e, ObsRun run, const Item& card, const PlaySource& source) {
  auto& obs = e.ports().obs;
  if (!obs) return;
  auto report = std::make_shared<ObsReport>(e, run.actions, card, source);
  auto sent = obs->run(std::move(run), [report](ObsRunAnswer a) { report->report(std::move(a)); });
  if (!sent) report->report(ObsRunAnswer{fail("OBS action queue stopped"), 0, "err.obs"});
}

}  // namespace qb::engine
