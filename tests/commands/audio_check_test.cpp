/*
 * Checks the audio test and the card preview against a fake audio port that records plays. The
 * monitor and voice routes, and the stream route when set to a device, hand a play to that port.
 * Otherwise the stream route sends the tone to the overlay page and waits for answers, which a
 * helper thread gives through the engine state under its mutex. A successful test yields true only
 * when a page inside OBS heard the tone, and false when it was heard elsewhere.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "commands/audio_check.hpp"
#include "engine/play_world.hpp"
#include "status/hub.hpp"

namespace qb::commands {
namespace {

using namespace std::chrono_literals;
using engine::testing::PlayWorld;

struct AudioTest : ::testing::Test {
  PlayWorld p;
  void settings(const std::function<void(Settings&)>& change) { p.settings(change); }
};

TEST_F(AudioTest, DeviceRoutes) {
  settings([](Settings& s) {
    s.master_volume = 0.5f;
    s.audio.monitor = false;  // not consulted by the test
    s.audio.monitor_volume = 0.8f;
    s.voice_chat.meme_volume = 0.4f;
  });
  auto r = test_audio(p.e, AudioRoute::Monitor);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_FALSE(*r);
  ASSERT_EQ(p.audio->played().size(), 1u);
  auto tone = p.audio->played()[0];
  EXPECT_EQ(tone.file, "trune-test-tone.wav");
  // No monitor device is set, so the play names none and leaves the choice to the default output.
  EXPECT_EQ(tone.device, std::nullopt);
  // Master volume times monitor volume: 0.5 * 0.8 = 0.4.
  EXPECT_FLOAT_EQ(tone.gain, 0.4f);
  EXPECT_EQ(tone.start_ms, 0u);
  EXPECT_EQ(tone.end_ms, std::nullopt);
  EXPECT_EQ(tone.play_id, std::nullopt);

  settings([](Settings& s) {
    s.voice_chat.enabled = true;
    s.voice_chat.output_device = "Headset";
    s.audio.stream = StreamAudio::Device;
    s.audio.stream_device = "Cable";
  });
  ASSERT_TRUE(test_audio(p.e, AudioRoute::Voice));
  ASSERT_TRUE(test_audio(p.e, AudioRoute::Stream));
  auto played = p.audio->played();
  ASSERT_EQ(played.size(), 3u);
  EXPECT_EQ(played[1].device, "Headset");
  // The voice route scales the master volume by the meme volume: 0.5 * 0.4 = 0.2.
  EXPECT_FLOAT_EQ(played[1].gain, 0.2f);
  EXPECT_EQ(played[2].device, "Cable");
  // The stream device gets the master volume alone; neither the monitor nor the meme volume
  // applies.
  EXPECT_FLOAT_EQ(played[2].gain, 0.5f);
}

TEST_F(AudioTest, FailureTexts) {
  // The names in missing are reported to the status hub as devices that are gone. The error is
  // compared as a whole, including the JSON parameters that follow its key.
  struct Case {
    const char* name;
    std::function<void(Settings&)> setup;
    std::vector<std::string> missing;
    AudioRoute route;
    const char* error;
  };
  const Case cases[] = {
      {"voice off",
       [](Settings& s) { s.voice_chat.output_device = "Headset"; },
       {},
       AudioRoute::Voice,
       "err.audioTest.voiceOff"},
      {"voice without output",
       [](Settings& s) { s.voice_chat.enabled = true; },
       {},
       AudioRoute::Voice,
       "err.audioTest.noVoiceDevice"},
      {"no stream device",
       [](Settings& s) { s.audio.stream = StreamAudio::Device; },
       {},
       AudioRoute::Stream,
       "err.audioTest.noStreamDevice"},
      {"stream device gone",
       [](Settings& s) {
         s.audio.stream = StreamAudio::Device;
         s.audio.stream_device = "Cable";
       },
       {"Cable"},
       AudioRoute::Stream,
       R"(err.audioTest.deviceGone{"device":"Cable"})"},
      {"monitor device gone",
       [](Settings& s) { s.audio.monitor_device = "Speakers"; },
       {"Speakers"},
       AudioRoute::Monitor,
       R"(err.audioTest.deviceGone{"device":"Speakers"})"},
      {"voice output gone",
       [](Settings& s) {
         s.voice_chat.enabled = true;
         s.voice_chat.output_device = "Headset";
       },
       {"Headset"},
       AudioRoute::Voice,
       R"(err.audioTest.deviceGone{"device":"Headset"})"},
      {"overlay without page", [](Settings&) {}, {}, AudioRoute::Stream, "no overlay connected"},
  };
  for (const auto& c : cases) {
    // A fresh world for each case keeps settings, missing devices and plays from carrying over.
    PlayWorld w;
    w.settings(c.setup);
    status::status_set_audio_devices(*w.w.hub, DeviceList{{}, {}, c.missing});
    auto r = test_audio(w.e, c.route);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().display(), c.error) << c.name;
    EXPECT_TRUE(w.audio->played().empty()) << c.name;
    // The tone is written before any check.
    EXPECT_TRUE(std::filesystem::is_regular_file(w.w.store->media_dir() / "trune-test-tone.wav")) << c.name;
  }
}

TEST_F(AudioTest, AudioThreadFailureIsTheAnswer) {
  // The port's own error text must come through unchanged, with no context put before it.
  p.audio->fail_next = "audio output did not respond";
  auto r = test_audio(p.e, AudioRoute::Monitor);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "audio output did not respond");
}

// Subscribing makes a page count as connected, so the stream route sends the tone instead of
// failing at once. The world sits in the base class and is therefore built before the receiver
// that needs it.
struct OverlayTone : AudioTest {
  rt::BroadcastReceiver<OverlayMessage> page = p.w.overlay.subscribe();
  // The page's side: waits for the tone and answers it.
  std::thread answer_with(std::vector<engine::PlayAnswer> answers) {
    // Start this before test_audio, which blocks its caller while it waits for answers. The play
    // id is known only from the message, so the page must be read before anything can be answered.
    // Join the thread before reading seen, which it writes.
    return std::thread([this, answers = std::move(answers)] {
      auto got = page.recv(5s);
      auto* msg = std::get_if<OverlayMessage>(&got);
      if (!msg || !std::holds_alternative<OverlayPlay>(*msg)) return;
      seen = std::get<OverlayPlay>(*msg);
      // Answering changes the engine state, which the waiting test shares, so the mutex is held.
      std::lock_guard g(p.e.mu);
      for (const auto& a : answers) engine::answer_play_waiter(p.e.state, seen->play_id, a.answer, a.in_obs);
    });
  }
  std::optional<OverlayPlay> seen;
};

TEST_F(OverlayTone, TheMessageCarriesTheToneAndTheAnswerDecides) {
  settings([](Settings& s) {
    s.master_volume = 0.7f;
    s.overlay_port = 7999;
  });
  // A page outside OBS is blocked first, then one inside OBS plays the tone: the first failure
  // must not settle the result.
  auto t = answer_with({{"blocked", false}, {"ok", true}});
  auto r = test_audio(p.e, AudioRoute::Stream, 2s);
  t.join();
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(*r);
  ASSERT_TRUE(seen);
  // The tone belongs to no card, so the id is empty.
  EXPECT_EQ(seen->item_id, "");
  EXPECT_EQ(seen->item_name, "Test tone");
  EXPECT_EQ(seen->sound, (OverlaySound{"http://127.0.0.1:7999/media/trune-test-tone.wav", 0.7f, 0, std::nullopt}));
  EXPECT_FALSE(seen->visual || seen->text || seen->tts || seen->effect);
  EXPECT_EQ(seen->hold_ms, 0u);
  // The waiter must be removed once the test is over, and the tone must not have gone to a local
  // device as well.
  std::lock_guard g(p.e.mu);
  EXPECT_TRUE(p.e.state.answer_waiters.empty());
  EXPECT_TRUE(p.audio->played().empty());
}

TEST_F(OverlayTone, ReasonWordsWhenNoPageInsideObsHeardIt) {
  // Each answer pairs the page's word with whether that page is inside OBS. An "ok" from outside
  // still succeeds, but yields false. When no page heard it, "blocked" outranks "none", and
  // silence has an error of its own.
  struct Case {
    std::vector<engine::PlayAnswer> answers;
    std::optional<std::string> error;  // none: heard outside OBS
  };
  const Case cases[] = {
      {{{"ok", false}}, std::nullopt},
      {{{"none", false}}, "no_audio"},
      {{{"none", false}, {"blocked", false}}, "audio_blocked"},
      {{}, "no_overlay_answer"},
  };
  for (const auto& c : cases) {
    auto t = answer_with(c.answers);
    // With no answers the call ends only when this wait runs out, so it is kept short.
    auto r = test_audio(p.e, AudioRoute::Stream, 150ms);
    t.join();
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().display(), *c.error);
    } else {
      ASSERT_TRUE(r) << r.error().display();
      EXPECT_FALSE(*r);
    }
  }
}

TEST_F(AudioTest, PreviewWindowsAndGain) {
  settings([](Settings& s) {
    s.master_volume = 0.5f;
    s.audio.monitor_volume = 0.8f;
    s.audio.monitor_device = "Phones";
    s.max_clip_secs = 20;
  });
  engine_set_paused(p.e, true);  // previews ignore the pause
  struct Case {
    std::optional<std::uint32_t> end_ms;
    std::uint32_t played_end;
  };
  // The clip limit counts from the start of the window: 5000 + 20 * 1000 = 25000. No end, or an
  // end of 40000, gives 25000, while 8000 lies within the limit and stays.
  for (auto c : {Case{std::nullopt, 25000}, Case{8000, 8000}, Case{40000, 25000}, Case{25000, 25000}}) {
    Item card = engine::testing::sound_card("c");
    card.sound->start_ms = 5000;
    card.sound->end_ms = c.end_ms;
    ASSERT_TRUE(preview_sound(p.e, card));
    auto last = p.audio->played().back();
    EXPECT_EQ(last.file, "c.mp3");
    EXPECT_EQ(last.device, "Phones");
    EXPECT_FLOAT_EQ(last.gain, 0.4f);
    EXPECT_EQ(last.start_ms, 5000u);
    EXPECT_EQ(last.end_ms, c.played_end);
  }
  // Unlike real plays, previews leave no entry in the log.
  EXPECT_TRUE(p.log().empty());
}

TEST_F(AudioTest, PreviewEdges) {
  settings([](Settings& s) {
    s.master_volume = 1.0f;
    s.audio.monitor_volume = 1.0f;
    s.max_clip_secs = 0;  // counts as one second
  });
  Item card = engine::testing::sound_card("c");
  // Decibels become a factor of 10^(6/20), about 1.995, which multiplies the card's volume of 0.5.
  // Master and monitor volume are both 1, so the gain comes to about 0.998.
  card.sound->gain_db = 6.0f;
  card.sound->volume = 0.5f;
  // Only 10 ms are left below the 32-bit maximum, so adding the one-second limit would overflow.
  card.sound->start_ms = UINT32_MAX - 10;
  ASSERT_TRUE(preview_sound(p.e, card));
  auto last = p.audio->played().back();
  EXPECT_EQ(last.end_ms, UINT32_MAX);  // saturates instead of wrapping
  EXPECT_NEAR(last.gain, 0.5f * 1.99526f, 1e-4);

  Item silent;
  auto r = preview_sound(p.e, silent);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "item has no sound");

  // A name that climbs out of the media folder gets the not-found answer, with the name as it was
  // written.
  card.sound->file = "../settings.json";
  r = preview_sound(p.e, card);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "audio file not found: ../settings.json");
}

TEST(AudioRouteWords, OnlyTheThreeWords) {
  EXPECT_EQ(audio_route_from_word("stream"), AudioRoute::Stream);
  EXPECT_EQ(audio_route_from_word("monitor"), AudioRoute::Monitor);
  EXPECT_EQ(audio_route_from_word("voice"), AudioRoute::Voice);
  // The match is exact, so a capital letter or an empty word gives no route rather than a default
  // one.
  EXPECT_EQ(audio_route_from_word("Stream"), std::nullopt);
  EXPECT_EQ(audio_route_from_word(""), std::nullopt);
}

}  // namespace
}  // namespace qb::commands
