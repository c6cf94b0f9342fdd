/*
 * Plays a test tone on one of three outputs, or a card's sound on the speakers, and hands the
 * outcome back to the caller. test_audio reads the settings, gets the tone file in place and takes
 * one status snapshot, then the route decides the device and the gain. An overlay stream goes to
 * overlay_test, which sends the tone to the page and waits for its answer; the other cases end in
 * play_locally, which gives the file to the audio thread. Settings that cannot work come back as
 * keyed errors before anything is played.
 */
#include "commands/audio_check.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "devices/devices.hpp"
#include "engine/media_url.hpp"
#include "engine/play.hpp"
#include "engine/route_gain.hpp"
#include "json/keyed_text.hpp"
#include "status/hub.hpp"

namespace qb::commands {
namespace {

bool listed(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The settings a route test cannot use are told as keyed messages the window translates.
std::string device_gone(const std::string& device) {
  return json::keyed_text("err.audioTest.deviceGone", {{"device", device}});
}

// Having no device set is an error here, so a name that is returned is one the user chose and one
// that is not in the missing list.
Result<std::string> stream_device_name(const std::optional<std::string>& device,
                                       const std::vector<std::string>& missing) {
  if (!device) return fail("err.audioTest.noStreamDevice");
  if (listed(missing, *device)) return fail(device_gone(*device));
  return *device;
}

Status play_locally(engine::Engine& e, std::filesystem::path file, std::optional<std::string> device, float gain,
                    std::uint32_t start_ms, std::optional<std::uint32_t> end_ms) {
  auto audio = e.audio();
  if (!audio) return fail("audio thread is not running");
  return audio->play(
      engine::DevicePlay{std::move(file), std::move(device), gain, start_ms, end_ms, std::nullopt, [] {}});
}

// The tone through the overlay page, which answers whether it was heard (and inside OBS).
Result<bool> overlay_test(engine::Engine& e, const Settings& settings, const std::string& tone,
                          std::chrono::milliseconds limit) {
  // Without a page no answer could come, and the caller would wait out the whole limit to learn
  // it.
  if (e.overlay().receiver_count() == 0) return fail("no overlay connected");
  auto url = engine::media_url(engine::overlay_base_url(e, settings), tone);
  if (!url) return std::unexpected(url.error());
  std::string play_id = e.new_id();
  auto [tx, rx] = rt::unbounded<engine::PlayAnswer>();
  // The waiter is registered before the send; the other way round, a quick answer could arrive
  // while nothing yet waits under this play id.
  e.add_answer_waiter(play_id, std::move(tx));
  OverlayPlay play{
      .play_id = play_id,
      .item_id = {},
      .item_name = std::string(kTestToneLabel),
      .sound = OverlaySound{.url = *url, .gain = settings.master_volume, .start_ms = 0, .end_ms = std::nullopt},
      .visual = std::nullopt,
      .text = std::nullopt,
      .tts = std::nullopt,
      .effect = std::nullopt,
      .hold_ms = 0,
      .media_key = std::nullopt,
  };
  (void)e.overlay().send(std::move(play));  // a page that just left simply never answers
  auto answer = engine::await_overlay_play_answer(rx, limit);
  // Dropped whether or not the tone was heard, so a play that got no answer leaves no waiter
  // behind.
  e.drop_answer_waiter(play_id);
  if (answer.heard) return answer.in_obs;
  return fail(answer.reason);
}

}  // namespace

// The match is exact and case-sensitive: "Stream" gives none.
std::optional<AudioRoute> audio_route_from_word(std::string_view word) {
  if (word == "stream") return AudioRoute::Stream;
  if (word == "monitor") return AudioRoute::Monitor;
  if (word == "voice") return AudioRoute::Voice;
  return std::nullopt;
}

Result<bool> test_audio(engine::Engine& e, AudioRoute route, std::chrono::milliseconds answer_limit) {
  auto settings = store::store_get_settings(e.store());
  const auto media = e.store().media_dir();
  auto tone = devices::ensure_test_tone(media);
  if (!tone) return std::unexpected(tone.error());
  // `missing` refers into this local copy, so the device checks below all judge the same moment
  // even if the status changes meanwhile.
  const auto snapshot = status::status_snapshot(e.status());
  const auto& missing = snapshot.audio.missing;

  std::optional<std::string> device;
  float gain = settings.master_volume;
  switch (route) {
    case AudioRoute::Monitor: {
      // The monitor switch is not consulted: the test is how the user checks the device.
      const auto monitor = engine::monitor_route(settings, snapshot);
      device = monitor.device;
      gain = engine::speech_gain(1.0f, settings.master_volume, monitor.factor);
      break;
    }
    case AudioRoute::Voice: {
      const auto& vc = settings.voice_chat;
      // The switch is checked before the device, so with voice chat off and no device set the user
      // is told about the switch first.
      if (!vc.enabled) return fail("err.audioTest.voiceOff");
      if (!vc.output_device) return fail("err.audioTest.noVoiceDevice");
      device = vc.output_device;
      gain = engine::speech_gain(1.0f, settings.master_volume, vc.meme_volume);
      break;
    }
    case AudioRoute::Stream: {
      // The overlay needs no local device, so this returns before the device checks and
      // play_locally.
      if (settings.audio.stream == StreamAudio::Overlay) return overlay_test(e, settings, *tone, answer_limit);
      auto name = stream_device_name(settings.audio.stream_device, missing);
      if (!name) return std::unexpected(name.error());
      device = std::move(*name);
      break;
    }
  }
  // This check serves the monitor and voice routes; stream_device_name has already made it for the
  // stream. A device that is not set passes and reaches the audio thread unset.
  if (device && listed(missing, *device)) return fail(device_gone(*device));
  if (auto st = play_locally(e, media / *tone, std::move(device), gain, 0, std::nullopt); !st)
    return std::unexpected(st.error());
  return false;
}

Status preview_sound(engine::Engine& e, const Item& card) { return engine::play_on_speakers(e, card); }

}  // namespace qb::commands
