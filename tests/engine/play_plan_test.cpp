/*
 * Checks how one play is planned from a card, the settings and the device status, with no engine
 * running and all input built by hand. play_lengths comes first: it works out the cap, the clip's
 * length and what is left for speech, and its result is passed on to overlay_visual, audio_length
 * and plan_routes, so a test hands them lengths made from the same card and settings.
 * overlay_visual turns them into a show time, hold_ms picks how long the page keeps the play, and
 * plan_routes shares the audio between the page, a stream device and the secondary routes. Most
 * tests are tables whose rows are named in a failure through SCOPED_TRACE.
 */
#include "engine/play_plan.hpp"

#include <gtest/gtest.h>

#include "play_world.hpp"

namespace qb::engine {
namespace {

using namespace testing;

// Given as the page's base address; expected media addresses are this text plus "/media/" and the
// file name.
constexpr const char* kBase = "http://127.0.0.1:9000";

// The setting is in seconds while planned lengths are in milliseconds, so with_cap(20) is expected
// back as a cap of 20000.
Settings with_cap(std::uint32_t secs) {
  Settings s;
  s.max_clip_secs = secs;
  return s;
}

// The sound plays first and the speech gets what the cap leaves, so each row fixes both lengths
// together. Numbers in the rows are milliseconds except cap_secs.
TEST(PlayPlan, Lengths) {
  struct Case {
    const char* name;
    std::uint32_t cap_secs;
    std::optional<SoundSpec> sound;
    std::optional<std::uint32_t> speech_ms;  // a spoken text of this length
    // What play_lengths must answer. clip_len stays 0 for an open-ended sound, whose length is not
    // known; open_ended tells that apart from a card without sound.
    std::uint32_t cap, clip_len, speech_len;
    bool open_ended, speech_plays;
  };
  // The last three numbers of a SoundSpec here are start, end and the file's length, 0 meaning
  // unknown. Start 500 with end 2000 gives 1500; start 1000 in a 9000 file leaves 8000, which a 2
  // s cap cuts to 2000. With a 4 s cap, 3000 of sound leaves 1000 of a 5000 speech. The largest
  // cap must stop at UINT32_MAX, since its value times 1000 does not fit in 32 bits.
  const Case cases[] = {
      {"cap 0 reads as one second", 0, std::nullopt, std::nullopt, 1000, 0, 0, false, false},
      {"huge cap saturates", UINT32_MAX, std::nullopt, std::nullopt, UINT32_MAX, 0, 0, false, false},
      {"whole file", 20, SoundSpec{"a.mp3", 1, 0, 0, std::nullopt, 3000}, std::nullopt, 20000, 3000, 0, false, false},
      {"end before the file's", 20, SoundSpec{"a.mp3", 1, 0, 500, 2000, 3000}, std::nullopt, 20000, 1500, 0, false,
       false},
      {"end past the file's", 20, SoundSpec{"a.mp3", 1, 0, 0, 9000, 3000}, std::nullopt, 20000, 3000, 0, false, false},
      {"cut by the cap", 2, SoundSpec{"a.mp3", 1, 0, 1000, std::nullopt, 9000}, std::nullopt, 2000, 2000, 0, false,
       false},
      {"unknown length, end given", 20, SoundSpec{"a.mp3", 1, 0, 0, 1200, 0}, std::nullopt, 20000, 1200, 0, false,
       false},
      {"open-ended sound has no speech", 20, SoundSpec{"a.mp3", 1, 0, 0, std::nullopt, 0}, 1000, 20000, 0, 0, true,
       false},
      {"speech after the sound", 20, SoundSpec{"a.mp3", 1, 0, 0, std::nullopt, 3000}, 1000, 20000, 3000, 1000, false,
       true},
      {"speech cut to what the cap leaves", 4, SoundSpec{"a.mp3", 1, 0, 0, std::nullopt, 3000}, 5000, 4000, 3000, 1000,
       false, true},
      {"no time left for speech", 3, SoundSpec{"a.mp3", 1, 0, 0, std::nullopt, 3000}, 5000, 3000, 3000, 0, false,
       false},
      {"speech alone", 20, std::nullopt, 5000, 20000, 0, 5000, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Item card;
    card.sound = c.sound;
    std::optional<SpeechClip> speech;
    // Speech needs both the card's tts part and a finished clip, so a row with speech sets the two
    // together; the check after the loop passes a clip alone.
    if (c.speech_ms) {
      card.tts = TtsSpec{"{message}", "", 0.5f};
      speech = SpeechClip{"tts-1.wav", *c.speech_ms};
    }
    auto l = play_lengths(card, with_cap(c.cap_secs), speech);
    EXPECT_EQ(l.cap, c.cap);
    EXPECT_EQ(l.clip_len, c.clip_len);
    EXPECT_EQ(l.open_ended, c.open_ended);
    EXPECT_EQ(l.speech_plays, c.speech_plays);
    EXPECT_EQ(l.speech_len, c.speech_len);
    // A window exists exactly when speech plays. With no time left there is none at all, not an
    // empty one, so a caller can test the window alone.
    ASSERT_EQ(l.window.has_value(), c.speech_plays);
    if (l.window) {
      EXPECT_EQ(l.window->end_ms, c.speech_len);
    }
  }
  // A speech clip without the card's speech part is not played.
  Item card = testing::sound_card("c");
  EXPECT_FALSE(play_lengths(card, Settings{}, SpeechClip{"tts-1.wav", 1000}).speech_plays);
}

// The show time is the card's own set time if it has one, otherwise it follows the sound or a
// default, and the cap limits the result.
TEST(PlayPlan, VisualTimes) {
  auto visual = [](MediaKind kind, std::optional<std::uint32_t> duration) {
    VisualSpec v;
    v.source = visual_source::File{"v.file", kind};
    v.duration_ms = duration;
    return v;
  };
  struct Case {
    const char* name;
    VisualSpec visual;
    std::optional<std::uint32_t> sound_ms;
    std::uint32_t cap_secs;
    const char* kind;
    std::uint32_t duration;
    bool loop;
  };
  // A 7000 ms sound keeps its image up for 7000, while a 1000 ms sound is raised to
  // kMinShowWithSoundMs. A set time beats the sound (9000 over 1000) but not the cap (30000
  // becomes 20000). Only the video with a set time loops; one without plays once, up to the cap.
  const Case cases[] = {
      {"image alone", visual(MediaKind::Image, std::nullopt), std::nullopt, 20, "image", kImageShowMs, false},
      {"image alone, short cap", visual(MediaKind::Image, std::nullopt), std::nullopt, 2, "image", 2000, false},
      {"video alone plays to the cap", visual(MediaKind::Video, std::nullopt), std::nullopt, 20, "video", 20000, false},
      {"image with a long sound", visual(MediaKind::Image, std::nullopt), 7000, 20, "image", 7000, false},
      {"image with a short sound", visual(MediaKind::Image, std::nullopt), 1000, 20, "image", kMinShowWithSoundMs,
       false},
      {"a set time", visual(MediaKind::Image, 9000), 1000, 20, "image", 9000, false},
      {"a set time past the cap", visual(MediaKind::Image, 30000), std::nullopt, 20, "image", 20000, false},
      {"a video with a set time loops", visual(MediaKind::Video, 5000), std::nullopt, 20, "video", 5000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Item card;
    card.visual = c.visual;
    // Start 0 and no end make the planned clip exactly sound_ms long.
    if (c.sound_ms) card.sound = SoundSpec{"a.mp3", 1, 0, 0, std::nullopt, *c.sound_ms};
    auto l = play_lengths(card, with_cap(c.cap_secs), std::nullopt);
    auto v = overlay_visual(card, kBase, l);
    // The answer has two layers: the Result fails on a bad base address, and the optional inside
    // it is empty for a card without a visual. Both are checked before the value is read.
    ASSERT_TRUE(v) << v.error().display();
    ASSERT_TRUE(v->has_value());
    EXPECT_EQ((*v)->kind, c.kind);
    EXPECT_EQ((*v)->url, std::string(kBase) + "/media/v.file");
    EXPECT_EQ((*v)->duration_ms, c.duration);
    EXPECT_EQ((*v)->loop_video, c.loop);
  }

  // A default VisualSpec is a preset, not a file, so it has a preset name and no address. The
  // chroma key is set here on purpose, to see it dropped.
  Item preset;
  preset.visual = VisualSpec{};
  preset.visual->chroma_key = ChromaKey{};
  auto v = overlay_visual(preset, kBase, play_lengths(preset, Settings{}, std::nullopt));
  ASSERT_TRUE(v && v->has_value());
  EXPECT_EQ((*v)->kind, "preset");
  EXPECT_EQ((*v)->preset, "confetti");
  EXPECT_EQ((*v)->url, std::nullopt);
  EXPECT_EQ((*v)->chroma_key, std::nullopt);  // a preset has nothing to key out

  // Nothing to show is a success with an empty optional. The image card after it does need an
  // address, so an unusable base makes that call fail.
  Item none;
  auto nothing = overlay_visual(none, kBase, play_lengths(none, Settings{}, std::nullopt));
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(nothing->has_value());
  EXPECT_FALSE(overlay_visual(testing::image_card("c"), "not a url", PlayLengths{}));
}

// The hold is the longest of audio, visual and effect, and a fixed time when all three are absent.
TEST(PlayPlan, Holds) {
  auto shown = [](std::optional<std::uint32_t> visual, std::optional<std::uint32_t> effect) {
    OverlayPlay m;
    if (visual) {
      m.visual = OverlayVisual{};
      m.visual->duration_ms = *visual;
    }
    if (effect) {
      m.effect = OverlayEffect{};
      m.effect->duration_ms = *effect;
    }
    m.text = OverlayText{};  // the caption never counts
    return m;
  };
  struct Case {
    std::optional<std::uint32_t> audio, visual, effect;
    std::uint32_t hold;
  };
  // Absent and zero differ: audio of 0 holds for 0 ms, while no audio at all falls back to
  // kNothingToHoldMs. With 8000, 5000 and 6000 the audio wins.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, kNothingToHoldMs},
      {3000, std::nullopt, std::nullopt, 3000},
      {0, std::nullopt, std::nullopt, 0},
      {3000, 5000, std::nullopt, 5000},
      {8000, 5000, 6000, 8000},
      {std::nullopt, 2000, 6000, 6000},
      {std::nullopt, 7000, 6000, 7000},
  };
  // In a failure message an absent value prints as 4294967295, because -1 is converted to the
  // optional's unsigned type.
  for (const auto& c : cases)
    EXPECT_EQ(hold_ms(c.audio, shown(c.visual, c.effect)), c.hold)
        << c.audio.value_or(-1) << " " << c.visual.value_or(-1) << " " << c.effect.value_or(-1);

  // audio_length supplies the first argument of hold_ms: the clip's length, the cap for an
  // open-ended sound, and nothing for a card without audio.
  Item card = testing::sound_card("c");  // 3 s
  auto l = play_lengths(card, Settings{}, std::nullopt);
  EXPECT_EQ(audio_length(card, l), 3000u);
  card.sound->duration_ms = 0;  // open-ended: the cap
  EXPECT_EQ(audio_length(card, play_lengths(card, with_cap(5), std::nullopt)), 5000u);
  card.sound.reset();
  EXPECT_EQ(audio_length(card, play_lengths(card, Settings{}, std::nullopt)), std::nullopt);
}

// A device is used once at most: a monitor that would land on the stream or voice device is left
// out, or the same sound would play there twice. A missing secondary device is skipped, but a
// missing stream device fails the plan.
TEST(PlayPlan, Routes) {
  struct Case {
    const char* name;
    // Changes the settings and the device status together, as a route depends on what was chosen
    // and on what is connected.
    std::function<void(Settings&, status::Status&)> setup;
    std::vector<std::string> side;  // the secondary routes' names, in order
    std::optional<std::string> stream_device;
    // Null means the plan must succeed; otherwise the exact error text, and the route fields of
    // the row are not looked at.
    const char* error;
  };
  auto device = [](Settings& s) {
    s.audio.stream = StreamAudio::Device;
    s.audio.stream_device = "Cable";
  };
  auto voice = [](Settings& s) {
    s.voice_chat.enabled = true;
    s.voice_chat.output_device = "Mixer";
  };
  // The rows' functions refer to the two helpers above by reference, so the helpers must stay
  // declared before this table and in the same scope.
  const Case cases[] = {
      {"overlay and the default monitor", [](Settings&, status::Status&) {}, {"monitor"}, std::nullopt, nullptr},
      {"monitor off", [](Settings& s, status::Status&) { s.audio.monitor = false; }, {}, std::nullopt, nullptr},
      {"voice before monitor",
       [&](Settings& s, status::Status&) { voice(s); },
       {"voice", "monitor"},
       std::nullopt,
       nullptr},
      {"voice device gone",
       [&](Settings& s, status::Status& st) {
         voice(s);
         st.audio.missing = {"Mixer"};
       },
       {"monitor"},
       std::nullopt,
       nullptr},
      {"stream device", [&](Settings& s, status::Status&) { device(s); }, {"monitor"}, "Cable", nullptr},
      {"monitor on the stream device is skipped",
       [&](Settings& s, status::Status&) {
         device(s);
         s.audio.monitor_device = "Cable";
       },
       {},
       "Cable",
       nullptr},
      {"default monitor that is the stream device is skipped",
       [&](Settings& s, status::Status& st) {
         device(s);
         // No monitor device is chosen, so the monitor follows the default output. Cable is
         // flagged as the default here, which makes it the stream device again.
         st.audio.outputs = {{"Speakers", false, false}, {"Cable", true, false}};
       },
       {},
       "Cable",
       nullptr},
      {"monitor on the voice device is skipped",
       [&](Settings& s, status::Status&) {
         voice(s);
         s.audio.monitor_device = "Mixer";
       },
       {"voice"},
       std::nullopt,
       nullptr},
      {"chosen monitor gone",
       [](Settings& s, status::Status& st) {
         s.audio.monitor_device = "Phones";
         st.audio.missing = {"Phones"};
       },
       {},
       std::nullopt,
       nullptr},
      {"no stream device chosen",
       [](Settings& s, status::Status&) { s.audio.stream = StreamAudio::Device; },
       {},
       std::nullopt,
       "no stream device selected"},
      {"stream device gone",
       [&](Settings& s, status::Status& st) {
         device(s);
         st.audio.missing = {"Cable"};
       },
       {},
       std::nullopt,
       "stream device 'Cable' is not connected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh values for each row, so that one setup does not leak into the next.
    Settings settings;
    status::Status status;
    c.setup(settings, status);
    Item card = testing::sound_card("c");
    auto l = play_lengths(card, settings, std::nullopt);
    auto r = plan_routes(card, settings, status, kBase, l, std::nullopt);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().display(), c.error);
      continue;
    }
    ASSERT_TRUE(r) << r.error().display();
    std::vector<std::string> side;
    for (const auto& plan : r->side) side.push_back(plan.route);
    EXPECT_EQ(side, c.side);
    EXPECT_EQ(r->stream.has_value(), c.stream_device.has_value());
    if (r->stream) {
      EXPECT_EQ(r->stream->device, c.stream_device);
    }
    // The page carries the sound only when no stream device does.
    EXPECT_EQ(r->overlay_sound.has_value(), !r->stream.has_value());
  }
}

// Gains multiply along the way: the page gets 0.5 for the sound and 0.5 * 0.8 = 0.4 for the
// speech, and the monitor applies its own volume on top.
TEST(PlayPlan, OverlayAudioCarriesGainsAndWindows) {
  Settings settings;
  settings.master_volume = 0.5f;
  Item card = testing::sound_card("c");
  card.sound->start_ms = 500;
  card.tts = TtsSpec{"{message}", "", 0.8f};
  SpeechClip speech{"tts-1.wav", 1500};
  // Starting at 500 leaves 2500 ms of the 3 s file, so under the default 20 s cap the 1500 ms
  // speech fits whole. The sound's window ends at 500 + 20000 = 20500.
  auto l = play_lengths(card, settings, speech);
  auto r = plan_routes(card, settings, status::Status{}, kBase, l, speech);
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_TRUE(r->overlay_sound && r->overlay_speech);
  EXPECT_EQ(r->overlay_sound->url, std::string(kBase) + "/media/c.mp3");
  EXPECT_FLOAT_EQ(r->overlay_sound->gain, 0.5f);
  EXPECT_EQ(r->overlay_sound->start_ms, 500u);
  EXPECT_EQ(r->overlay_sound->end_ms, 20500u);  // the cap's end: the file's own end comes first
  EXPECT_EQ(*r->overlay_speech, (OverlaySound{std::string(kBase) + "/media/tts-1.wav", 0.4f, 0, 1500}));
  // The monitor plays the sound, then the speech, at its own volume.
  ASSERT_EQ(r->side.size(), 1u);
  ASSERT_EQ(r->side[0].clips.size(), 2u);
  EXPECT_FLOAT_EQ(r->side[0].clips[0].gain, 0.5f * settings.audio.monitor_volume);
  EXPECT_EQ(r->side[0].clips[1].file, "tts-1.wav");
}

}  // namespace
}  // namespace qb::engine
