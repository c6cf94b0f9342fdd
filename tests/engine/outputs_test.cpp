#include <gtest/gtest.h>

#include "play_world.hpp"

namespace qb::engine {
namespace {

using namespace testing;

struct Outputs : ::testing::Test {
  PlayWorld p;
  rt::BroadcastReceiver<OverlayMessage> page = p.w.overlay.subscribe();

  std::vector<OverlayPlay> messages() {
    std::vector<OverlayPlay> out;
    for (;;) {
      auto m = page.try_recv();
      auto* msg = std::get_if<OverlayMessage>(&m);
      if (!msg) return out;
      if (auto* play = std::get_if<OverlayPlay>(msg)) out.push_back(*play);
    }
  }
  void to_device(std::optional<std::string> device = "Cable") {
    p.settings([&](Settings& s) {
      s.audio.stream = StreamAudio::Device;
      s.audio.stream_device = device;
    });
  }
  Result<std::string> output(const Item& card, std::optional<SpeechClip> speech = std::nullopt,
                             const std::string& play_id = "play-x") {
    p.touch_media(card);
    return bare_output(card, speech, play_id);
  }
  // Without making the card's media files first.
  Result<std::string> bare_output(const Item& card, std::optional<SpeechClip> speech = std::nullopt,
                                  const std::string& play_id = "play-x") {
    auto settings = store::store_get_settings(*p.w.store);
    return play_item_on_outputs(p.e, card, HotkeySource{}, settings, play_id, speech);
  }
};

TEST_F(Outputs, SoundToTheStreamDeviceSendsNoMessageAndAnswersDevice) {
  to_device();
  auto [tx, rx] = rt::unbounded<PlayAnswer>();
  p.e.with_state_for_test([&](auto& st) { st.answer_waiters.emplace("play-x", std::move(tx)); });
  ASSERT_TRUE(output(sound_card("s")));
  EXPECT_TRUE(messages().empty());
  auto a = rx.try_recv();
  ASSERT_TRUE(std::holds_alternative<PlayAnswer>(a));
  EXPECT_EQ(std::get<PlayAnswer>(a).answer, "device");
  ASSERT_EQ(p.audio->played().size(), 1u);
  EXPECT_EQ(p.audio->played()[0].device, "Cable");
  // The device's end ends a card without a visual.
  p.audio->end("play-x");
  EXPECT_TRUE(p.status().playing.empty());
}

// A part whose file is gone from the media folder plays no more, the rest of the card still
// does and the play names the file; with nothing left the play fails before anything goes out.
TEST_F(Outputs, MissingMediaFiles) {
  Item both = sound_image_card("b");
  p.touch_media(both);
  std::filesystem::remove(*p.w.store->media_file("b.mp3"));
  auto r = bare_output(both, std::nullopt, "play-b");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, R"(err.mediaMissing{"files":"b.mp3"})");
  auto m = messages();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_FALSE(m[0].sound);
  EXPECT_TRUE(m[0].visual);

  Item captioned = image_card("c");
  captioned.text = TextSpec{"{user} hi", "caption"};
  auto caption_only = bare_output(captioned, std::nullopt, "play-c");
  ASSERT_TRUE(caption_only);
  EXPECT_EQ(*caption_only, R"(err.mediaMissing{"files":"c.png"})");
  m = messages();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_FALSE(m[0].visual);
  EXPECT_TRUE(m[0].text);

  to_device();
  auto nothing = bare_output(sound_card("s"), std::nullopt, "play-s");
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().display(), R"(err.mediaMissing{"files":"s.mp3"})");
  EXPECT_TRUE(messages().empty());
  EXPECT_TRUE(p.audio->played().empty());
  p.e.with_state_for_test([&](auto& st) { EXPECT_FALSE(st.playing.contains("play-s")); });
}

// A file found by a play is not looked for again within the second after (back-to-back plays make
// no file-system call each); a file deleted after a play is missing from the next play after that.
TEST_F(Outputs, AFileFoundByAPlayIsLookedForAgainAfterASecond) {
  Item card = sound_image_card("d");
  ASSERT_TRUE(output(card, std::nullopt, "play-1"));
  std::filesystem::remove(*p.w.store->media_file("d.png"));
  p.w.clock.advance(std::chrono::milliseconds(999));
  EXPECT_EQ(bare_output(card, std::nullopt, "play-2").value_or("?"), "");  // found 999 ms ago
  p.w.clock.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(bare_output(card, std::nullopt, "play-3").value_or("?"), R"(err.mediaMissing{"files":"d.png"})");
}

// The outcome words: "played" with the note when something of the card played (the streamer
// hears or sees the rest), "error" when nothing did.
// A file that is gone, or there but empty (a copy cut off before its first byte: it decodes to
// nothing), plays no more: the rest of the card plays with the note, a card with nothing left is
// an error play.
TEST(MissingMedia, OutcomesOfAFileGoneOrEmpty) {
  const std::function<void(const std::filesystem::path&)> spoil[] = {
      [](const std::filesystem::path& f) { std::filesystem::remove(f); },
      [](const std::filesystem::path& f) { qb::testing::write_file(f, ""); },
  };
  for (const auto& gone : spoil) {
    PlayWorld p;
    auto page = p.w.overlay.subscribe();
    Item both = p.save(sound_image_card("b"));
    Item alone = p.save(sound_card("s"));
    gone(*p.w.store->media_file("b.png"));
    gone(*p.w.store->media_file("s.mp3"));
    auto partly = request_play(p.e, PlayRequest{both, HotkeySource{}, false, false, std::nullopt});
    EXPECT_EQ(partly.outcome, "played");
    EXPECT_EQ(partly.detail, R"(err.mediaMissing{"files":"b.png"})");
    auto none = request_play(p.e, PlayRequest{alone, HotkeySource{}, false, false, std::nullopt});
    EXPECT_EQ(none.outcome, "error");
    EXPECT_EQ(none.detail, R"(err.mediaMissing{"files":"s.mp3"})");
    auto log = p.log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].outcome, "error");
    EXPECT_EQ(log[1].detail, R"(err.mediaMissing{"files":"b.png"})");
    EXPECT_EQ(p.status().playing, std::vector<std::string>{both.id});
  }
}

TEST_F(Outputs, ObsRunOfAPlayAlreadyOverIsToldAtOnce) {
  to_device();
  p.audio->end_at_once = true;
  Item card = sound_card("s");
  card.obs_actions = {obs_action::SwitchScene{"BRB", true}};
  ASSERT_TRUE(output(card));
  EXPECT_TRUE(p.status().playing.empty());
  ASSERT_EQ(p.obs->runs.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<rt::Gone>(p.obs->runs[0].run.play_over.try_recv()));
  p.e.with_state_for_test([&](auto& st) { EXPECT_TRUE(st.end_signals.empty()); });
}

// A card's OBS actions belong to OBS: with another streaming app they stay on the card but
// nothing is handed to OBS, on a play nor on the editor's test, and nothing is reported as failed.
TEST_F(Outputs, ObsActionsRunOnlyWhileTheStreamingAppIsObs) {
  Item card = image_card("o");
  card.obs_actions = {obs_action::SwitchScene{"BRB", true}};
  card = p.save(card);
  for (StreamApp app :
       {StreamApp::Other, StreamApp::Streamlabs, StreamApp::Meld, StreamApp::Xsplit, StreamApp::TwitchStudio}) {
    p.settings([app](Settings& s) { s.stream_app = app; });
    EXPECT_EQ(p.play(card, HotkeySource{}).outcome, "played") << stream_app_word(app);
    EXPECT_EQ(engine_play_manual(p.e, card), "played") << stream_app_word(app);  // the editor's test
    EXPECT_TRUE(p.obs->runs.empty()) << stream_app_word(app);
  }
  for (const auto& entry : p.log()) EXPECT_NE(entry.outcome, "error") << entry.detail;
  EXPECT_EQ(p.status().obs.state, "off");
  EXPECT_EQ(store::store_get_item(*p.w.store, card.id)->obs_actions, card.obs_actions) << "kept on the card";

  p.settings([](Settings& s) { s.stream_app = StreamApp::Obs; });
  p.play(card, HotkeySource{});
  EXPECT_EQ(p.obs->runs.size(), 1u) << "switching back brings them back";
}

TEST_F(Outputs, SoundToTheOverlayCarriesItsAddressAndNoHold) {
  Item card = sound_card("s");
  card.sound->file = "a b.mp3";
  card.sound->gain_db = 0;
  card.sound->volume = 0.5f;
  p.settings([](Settings& s) { s.master_volume = 0.8f; });
  ASSERT_TRUE(output(card));
  auto m = messages();
  ASSERT_EQ(m.size(), 1u);
  ASSERT_TRUE(m[0].sound);
  EXPECT_EQ(m[0].sound->url, "http://127.0.0.1:7840/media/a%20b.mp3");
  EXPECT_FLOAT_EQ(m[0].sound->gain, 0.4f);
  EXPECT_EQ(m[0].hold_ms, std::nullopt);
  EXPECT_TRUE(p.audio->played().empty());
}

TEST_F(Outputs, StreamDeviceProblemsFailThePlay) {
  to_device(std::nullopt);
  EXPECT_EQ(output(sound_card("s")).error().display(), "no stream device selected");
  to_device("Cable");
  status::status_set_audio_devices(*p.w.hub, DeviceList{{}, {}, {"Cable"}});
  EXPECT_EQ(output(sound_card("s")).error().display(), "stream device 'Cable' is not connected");
  EXPECT_TRUE(p.status().playing.empty());
}

TEST_F(Outputs, OpenEndedSoundAndSpeechWindows) {
  to_device();
  Item open = sound_card("o");
  open.sound->start_ms = 3000;
  open.sound->duration_ms = 0;
  open.tts = TtsSpec{};
  ASSERT_TRUE(output(open, SpeechClip{"tts-a.wav", 4000}));
  auto played = p.audio->played();
  ASSERT_EQ(played.size(), 1u);  // no speech after an open-ended sound
  EXPECT_EQ(played[0].start_ms, 3000u);
  EXPECT_EQ(played[0].end_ms, 23000u);  // start + cap (20 s)

  // 9 s of sound under a 10 s cap leaves 1 s of a 4 s speech; the hold is 10 s.
  p.settings([](Settings& s) { s.max_clip_secs = 10; });
  Item spoken = sound_card("t");
  spoken.sound->duration_ms = 9000;
  spoken.tts = TtsSpec{};
  p.audio->plays.clear();
  ASSERT_TRUE(output(spoken, SpeechClip{"tts-b.wav", 4000}, "play-y"));
  p.audio->end("play-y");  // the sound ends, the speech follows on the same route
  played = p.audio->played();
  ASSERT_EQ(played.size(), 2u);
  EXPECT_EQ(played[1].file, "tts-b.wav");
  EXPECT_EQ(played[1].end_ms, 1000u);
}

TEST_F(Outputs, MonitorAndVoiceRoutes) {
  p.settings([](Settings& s) {
    s.audio.stream = StreamAudio::Device;
    s.audio.stream_device = "Speakers";
    s.audio.monitor = true;
    s.voice_chat.enabled = true;
    s.voice_chat.output_device = "Voice";
    s.voice_chat.meme_volume = 0.5f;
  });
  // The default output is the stream device: the monitor is skipped.
  status::status_set_audio_devices(*p.w.hub, DeviceList{{{"Speakers", true, false}, {"Voice", false, true}}, {}, {}});
  ASSERT_TRUE(output(sound_card("s")));
  auto played = p.audio->played();
  ASSERT_EQ(played.size(), 2u);
  EXPECT_EQ(played[0].device, "Speakers");
  EXPECT_EQ(played[1].device, "Voice");
  EXPECT_FLOAT_EQ(played[1].gain, played[0].gain * 0.5f);

  // A missing monitor or voice device is skipped without an error.
  p.settings([](Settings& s) { s.audio.monitor_device = "Headset"; });
  status::status_set_audio_devices(*p.w.hub, DeviceList{{{"Speakers", true, false}}, {}, {"Headset", "Voice"}});
  p.audio->plays.clear();
  ASSERT_TRUE(output(sound_card("s")));
  ASSERT_EQ(p.audio->played().size(), 1u);
  EXPECT_EQ(p.audio->played()[0].device, "Speakers");
}

TEST_F(Outputs, VisualTimesAndHolds) {
  struct Case {
    const char* name;
    Item card;
    std::uint32_t shown;
    bool loop;
  };
  Item video = image_card("v");
  video.visual->source = visual_source::File{"v.webm", MediaKind::Video};
  Item timed = video;
  timed.visual->duration_ms = 7000;
  Item with_sound = sound_image_card("s");
  with_sound.sound->duration_ms = 1000;
  const Case cases[] = {
      {"image", image_card("i"), 4000, false},
      {"video", video, 20000, false},
      {"timed video", timed, 7000, true},
      {"short sound", with_sound, 2500, false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(output(c.card)) << c.name;
    auto m = messages();
    ASSERT_EQ(m.size(), 1u) << c.name;
    ASSERT_TRUE(m[0].visual);
    EXPECT_EQ(m[0].visual->duration_ms, c.shown) << c.name;
    EXPECT_EQ(m[0].visual->loop_video, c.loop) << c.name;
  }
}

TEST_F(Outputs, CaptionOnlyAndNothingAtAll) {
  Item caption;
  caption.id = "c";
  caption.name = "Caption";
  caption.text = TextSpec{"{user} hi", "caption"};
  p.save(caption);
  auto r = p.play(caption, ManualSource{});
  auto m = messages();
  ASSERT_EQ(m.size(), 1u);
  ASSERT_TRUE(m[0].text);
  EXPECT_EQ(m[0].text->content, "Quibbet hi");
  // Held 4000 ms, ended 2000 ms later by the timer.
  p.w.clock.advance(std::chrono::milliseconds(5999));
  EXPECT_FALSE(p.status().playing.empty());
  p.w.clock.advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(p.status().playing.empty());

  Item empty;
  empty.id = "e";
  p.save(empty);
  p.play(empty, ManualSource{});
  EXPECT_TRUE(messages().empty());
  p.w.clock.advance(std::chrono::milliseconds(6000));
  EXPECT_TRUE(p.status().playing.empty());
}

}  // namespace
}  // namespace qb::engine

namespace qb::engine {
namespace {

using namespace testing;

TEST(EndTimer, PlaysEndedByTheirPageHoldNoTimerAndTheRestEndAtTheirOwnDeadlines) {
  PlayWorld p;
  Item image = p.save(image_card("img"));
  Item brief = image_card("brief");
  brief.visual->duration_ms = 500;  // held 500 ms, ended 2000 ms later
  brief = p.save(brief);

  // Fifty plays that their page ends leave at most the one armed timer behind.
  for (int i = 0; i < 50; ++i) engine_play_ended(p.e, *p.play(image, ManualSource{}).play_id);
  EXPECT_LE(p.w.clock.pending(), 1u);
  EXPECT_TRUE(p.status().playing.empty());

  // A shorter play started after a longer one still ends first, at its own deadline.
  auto first = p.play(image, ManualSource{});  // ends at 6000 ms
  p.w.clock.advance(std::chrono::milliseconds(1000));
  auto second = p.play(brief, ManualSource{});  // ends at 3500 ms
  auto ended_by_page = p.play(brief, ManualSource{});
  engine_play_ended(p.e, *ended_by_page.play_id);
  auto playing = [&] {
    return p.e.with_state_for_test([&](auto& st) {
      std::vector<std::string> ids;
      for (const auto& [play, card] : st.playing) ids.push_back(play);
      return ids;
    });
  };
  p.w.clock.advance(std::chrono::milliseconds(2499));
  EXPECT_EQ(playing().size(), 2u);
  p.w.clock.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(playing(), std::vector<std::string>{*first.play_id});
  p.w.clock.advance(std::chrono::milliseconds(2499));
  EXPECT_EQ(playing().size(), 1u);
  p.w.clock.advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(playing().empty());
  EXPECT_EQ(p.w.clock.pending(), 0u);
}

}  // namespace
}  // namespace qb::engine
