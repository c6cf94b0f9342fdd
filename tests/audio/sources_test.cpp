#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>

#include "audio/helpers.hpp"
#include "audio/sources.hpp"
#include "opus_webm/webm_writer.hpp"
#include "testing/temp.hpp"

namespace qb::audio {
namespace {

std::vector<float> drain(SampleSource& s) {
  std::vector<float> out(4096);
  std::size_t n = 0;
  while (true) {
    if (out.size() - n < 4096) out.resize(out.size() * 2);
    std::size_t got = s.read(out.data() + n, 4096);
    n += got;
    if (got < 4096) break;
  }
  out.resize(n);
  return out;
}

// An in-memory source: `frames` frames of `value` in every channel.
class ConstSource final : public SampleSource {
 public:
  ConstSource(std::size_t frames, std::uint16_t ch, std::uint32_t rate, float value)
      : left_(frames * ch), ch_(ch), rate_(rate), value_(value) {}
  std::size_t read(float* out, std::size_t n) override {
    std::size_t k = std::min(n, left_);
    for (std::size_t i = 0; i < k; ++i) out[i] = value_;
    left_ -= k;
    return k;
  }
  std::uint16_t channels() const override { return ch_; }
  std::uint32_t sample_rate() const override { return rate_; }
  std::optional<std::chrono::microseconds> total_duration() const override { return std::nullopt; }
  Status try_seek(std::chrono::microseconds) override { return fail("no"); }

 private:
  std::size_t left_;
  std::uint16_t ch_;
  std::uint32_t rate_;
  float value_;
};

TEST(Sources, OpensWavThroughTheGeneralDecoder) {
  testing::TempDir dir;
  auto path = test::write_tone(dir / "a.wav", 880, 300);
  auto s = open_sound_source(path);
  ASSERT_TRUE(s) << s.error().display();
  EXPECT_EQ((*s)->channels(), 1);
  EXPECT_EQ((*s)->sample_rate(), 44100u);
  auto samples = drain(**s);
  EXPECT_EQ(samples.size(), 13230u);
  EXPECT_NEAR(test::goertzel(samples, 1, 0, 44100, 880), 0.5, 0.01);
}

TEST(Sources, OpusWebmFallsBackToTheOwnReader) {
  testing::TempDir dir;
  for (int ch : {1, 2}) {
    testing::WebmSpec spec;
    spec.channels = ch;
    spec.freqs = {660};
    auto path = dir / ("t" + std::to_string(ch) + ".webm");
    testing::write_bytes(path, testing::build_webm(spec).bytes);
    auto s = open_sound_source(path);
    ASSERT_TRUE(s) << s.error().display();
    EXPECT_EQ((*s)->channels(), ch);
    EXPECT_EQ((*s)->sample_rate(), 48000u);
    auto samples = drain(**s);
    EXPECT_GT(test::goertzel(samples, ch, 0, 48000, 660), 0.4);
    auto seek = (*s)->try_seek(std::chrono::microseconds(0));
    ASSERT_FALSE(seek);
    EXPECT_NE(seek.error().message().find("app_lib::opus_webm::OpusSource"), std::string::npos);
  }
}

TEST(Sources, OtherCodecsAndContainers) {
  ASSERT_EQ(std::system("command -v sox >/dev/null 2>&1"), 0) << "sox is not installed (scripts/setup installs it)";
  testing::TempDir dir;
  auto wav = test::write_tone(dir / "src.wav", 1000, 500);
  for (std::string ext : {"flac", "ogg"}) {
    SCOPED_TRACE(ext);
    auto out = dir / ("x." + ext);
    ASSERT_EQ(std::system(("sox " + wav.string() + " -c 2 " + out.string() + " 2>/dev/null").c_str()), 0);
    auto s = open_sound_source(out);
    ASSERT_TRUE(s) << s.error().display();
    EXPECT_EQ((*s)->channels(), 2);
    auto samples = drain(**s);
    EXPECT_NEAR(static_cast<double>(samples.size()), 2 * 22050.0, 2000);
    EXPECT_NEAR(test::goertzel(samples, 2, 1, (*s)->sample_rate(), 1000), 0.5, 0.05);
  }
}

TEST(Sources, ErrorsNameThePathAndTheStep) {
  testing::TempDir dir;
  testing::write_file(dir / "notes.txt", "just some text, not a sound\n");
  auto missing = open_sound_source(dir / "nope.mp3");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "opening " + (dir / "nope.mp3").string());
  EXPECT_EQ(missing.error().causes().at(0), "No such file or directory");
  auto text = open_sound_source(dir / "notes.txt");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message(), "decoding " + (dir / "notes.txt").string());
  EXPECT_FALSE(text.error().causes().empty());
  // a playlist is not a sound: nothing it names is fetched
  testing::write_file(dir / "list.mp3", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" + (dir / "x.wav").string() + "\n");
  test::write_tone(dir / "x.wav", 440, 100);
  auto playlist = open_sound_source(dir / "list.mp3");
  ASSERT_FALSE(playlist);
  EXPECT_EQ(playlist.error().message(), "decoding " + (dir / "list.mp3").string());
  // the general decoder refuses Opus itself, so the own reader always gets it
  testing::write_bytes(dir / "o.webm", testing::build_webm({}).bytes);
  auto general = open_ffmpeg_source(dir / "o.webm");
  ASSERT_FALSE(general);
  EXPECT_EQ(general.error().message(), "unsupported codec opus");
}

TEST(Sources, PrepareSkipsLimitsAndScales) {
  struct Case {
    std::uint32_t start, frames_total;
    std::optional<std::uint32_t> end;
    std::size_t want_samples;
  };
  // 1000 Hz mono: one frame per millisecond
  std::vector<Case> cases = {
      {0, 500, std::nullopt, 500}, {100, 500, std::nullopt, 400}, {100, 500, 300, 200},
      {300, 500, 300, 0},          {300, 500, 100, 0},            {900, 500, std::nullopt, 0},
      {100, 500, 9000, 400},
  };
  for (auto& c : cases) {
    auto src = prepare_source(std::make_unique<ConstSource>(c.frames_total, 1, 1000, 0.5f), c.start, c.end, 0.5f);
    auto got = drain(*src);
    EXPECT_EQ(got.size(), c.want_samples) << c.start << " " << (c.end ? *c.end : -1);
    if (!got.empty()) {
      EXPECT_EQ(got[0], 0.25f);
    }
  }
  auto stereo = prepare_source(std::make_unique<ConstSource>(1000, 2, 1000, 1.0f), 250, 500, 2.0f);
  EXPECT_EQ(drain(*stereo).size(), 500u);
}

TEST(Sources, ProbeMeasuresLengthAndGain) {
  testing::TempDir dir;
  struct Case {
    double amp;
    float gain_db;
  };
  for (auto c : std::vector<Case>{{0.999, -12.99f}, {0.01, 12.0f}, {0.0, 0.0f}}) {
    auto p = probe_audio_file(test::write_tone(dir / "p.wav", 440, 1000, c.amp));
    ASSERT_TRUE(p) << p.error().display();
    EXPECT_EQ(p->duration_ms, 1000u);
    EXPECT_NEAR(p->gain_db, c.gain_db, 0.05) << c.amp;
  }
  EXPECT_NEAR(probe_gain_db(0.05, 1.0f), -1.0f, 1e-5);
  EXPECT_EQ(probe_gain_db(0.0, 0.0f), 0.0f);
  auto missing = probe_audio_file(dir / "none.wav");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "opening " + (dir / "none.wav").string());
}

}  // namespace
}  // namespace qb::audio
