/*
 * Covers how sound files become samples: opening and decoding them, cutting and scaling a play's
 * part, and measuring length and gain. The tests write their inputs into a temporary folder, open
 * them and pull the samples out with one draining helper. ConstSource stands in for a file where
 * exact sample counts matter. For the probe, generated WAV encodings are measured twice, once by
 * the probe and once from the general decoder's samples, and the two must agree exactly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>

#include "audio/helpers.hpp"
#include "audio/probe.hpp"
#include "audio/sources.hpp"
#include "opus_webm/webm_writer.hpp"
#include "testing/temp.hpp"

namespace qb::audio {
namespace {

// Takes a read shorter than 4096 as the end, so a source must fill every request until it runs
// dry. A length that is a multiple of 4096 costs one more read, which returns 0.
std::vector<float> drain(SampleSource& s) {
  std::vector<float> out(4096);
  std::size_t n = 0;
  while (true) {
    // Keeps room for a whole read behind the n samples held: at n = 4096 the buffer doubles to
    // 8192. One doubling is enough because the buffer never starts below 4096.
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
  // left_ counts samples over all channels, not frames: 1000 stereo frames are 2000 samples.
  ConstSource(std::size_t frames, std::uint16_t ch, std::uint32_t rate, float value)
      : left_(frames * ch), ch_(ch), rate_(rate), value_(value) {}
  // Gives a short count once fewer than n samples are left, and 0 from then on, which is the end
  // drain waits for.
  std::size_t read(float* out, std::size_t n) override {
    std::size_t k = std::min(n, left_);
    for (std::size_t i = 0; i < k; ++i) out[i] = value_;
    left_ -= k;
    return k;
  }
  std::uint16_t channels() const override { return ch_; }
  std::uint32_t sample_rate() const override { return rate_; }
  std::optional<std::chrono::microseconds> total_duration() const override { return std::nullopt; }
  // Seeking is always refused, so a start position can only be reached by reading past the samples
  // before it.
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
  // 300 ms at 44100 Hz is 13230 frames, one sample each in mono; no sample may be lost or added.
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
    // A lossy codec does not return the exact level, so there is only a lower bound here.
    EXPECT_GT(test::goertzel(samples, ch, 0, 48000, 660), 0.4);
    // Even a seek to the very start is refused, and the error names the source type that refused
    // it.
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
    // The tone is mono; -c 2 makes sox write it to both channels, so the second one can be
    // measured below.
    ASSERT_EQ(std::system(("sox " + wav.string() + " -c 2 " + out.string() + " 2>/dev/null").c_str()), 0);
    auto s = open_sound_source(out);
    ASSERT_TRUE(s) << s.error().display();
    EXPECT_EQ((*s)->channels(), 2);
    auto samples = drain(**s);
    // 500 ms at 44100 Hz is 22050 frames, or 44100 samples in stereo. The slack of 2000 samples is
    // about 23 ms.
    EXPECT_NEAR(static_cast<double>(samples.size()), 2 * 22050.0, 2000);
    EXPECT_NEAR(test::goertzel(samples, 2, 1, (*s)->sample_rate(), 1000), 0.5, 0.05);
  }
}

TEST(Sources, ErrorsNameThePathAndTheStep) {
  testing::TempDir dir;
  testing::write_file(dir / "notes.txt", "just some text, not a sound\n");
  auto missing = open_sound_source(dir / "nope.mp3");
  ASSERT_FALSE(missing);
  // The outer message holds the step and the path; the system's reason is kept as the first cause.
  EXPECT_EQ(missing.error().message(), "opening " + (dir / "nope.mp3").string());
  EXPECT_EQ(missing.error().causes().at(0), "No such file or directory");
  auto text = open_sound_source(dir / "notes.txt");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message(), "decoding " + (dir / "notes.txt").string());
  EXPECT_FALSE(text.error().causes().empty());
  // a playlist is not a sound: nothing it names is fetched
  testing::write_file(dir / "list.mp3",
                      "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" + (dir / "x.wav").string() + "\n");
  // The file the playlist names does exist, so the refusal cannot come from a missing entry.
  test::write_tone(dir / "x.wav", 440, 100);
  auto playlist = open_sound_source(dir / "list.mp3");
  ASSERT_FALSE(playlist);
  EXPECT_EQ(playlist.error().message(), "decoding " + (dir / "list.mp3").string());
  // the general decoder refuses Opus itself, so the own reader always gets it
  testing::write_bytes(dir / "o.webm", testing::build_webm({}).bytes);
  // Called directly, the decoder gives its bare reason, without the "decoding" line and path seen
  // above.
  auto general = open_ffmpeg_source(dir / "o.webm");
  ASSERT_FALSE(general);
  EXPECT_EQ(general.error().message(), "unsupported codec opus");
}

TEST(Sources, PrepareSkipsLimitsAndScales) {
  // start and end are milliseconds, both counted from the beginning of the sound: start 100 with
  // end 300 leaves 200 samples, not 300.
  struct Case {
    std::uint32_t start, frames_total;
    std::optional<std::uint32_t> end;
    std::size_t want_samples;
  };
  // 1000 Hz mono: one frame per millisecond
  std::vector<Case> cases = {
      {0, 500, std::nullopt, 500}, {100, 500, std::nullopt, 400}, {100, 500, 300, 200},  {300, 500, 300, 0},
      {300, 500, 100, 0},          {900, 500, std::nullopt, 0},   {100, 500, 9000, 400},
  };
  // An end at or before the start, or a start past the sound, gives an empty source and no error.
  // An end of 9000 is cut to what exists: 500 - 100 = 400.
  for (auto& c : cases) {
    auto src = prepare_source(std::make_unique<ConstSource>(c.frames_total, 1, 1000, 0.5f), c.start, c.end, 0.5f);
    auto got = drain(*src);
    EXPECT_EQ(got.size(), c.want_samples) << c.start << " " << (c.end ? *c.end : -1);
    if (!got.empty()) {
      EXPECT_EQ(got[0], 0.25f);
    }
  }
  // The limits count frames, not samples: 250 ms to 500 ms at 1000 Hz is 250 frames, or 500
  // samples in stereo.
  auto stereo = prepare_source(std::make_unique<ConstSource>(1000, 2, 1000, 1.0f), 250, 500, 2.0f);
  EXPECT_EQ(drain(*stereo).size(), 500u);
}

TEST(Sources, ProbeMeasuresLengthAndGain) {
  testing::TempDir dir;
  struct Case {
    double amp;
    float gain_db;
  };
  // A sine of amplitude 0.999 has an RMS near -3.01 dB, so -12.99 dB brings it to about -16 dB. At
  // 0.01 the same level would need some 27 dB, but the gain stops at 12. Silence gets no gain.
  for (auto c : std::vector<Case>{{0.999, -12.99f}, {0.01, 12.0f}, {0.0, 0.0f}}) {
    auto p = probe_audio_file(test::write_tone(dir / "p.wav", 440, 1000, c.amp));
    ASSERT_TRUE(p) << p.error().display();
    EXPECT_EQ(p->duration_ms, 1000u);
    EXPECT_NEAR(p->gain_db, c.gain_db, 0.05) << c.amp;
  }
  // An RMS of 0.05 is about -26 dB and would ask for +10 dB, but the peak is already at full
  // scale, so the gain is held to -1 dB.
  EXPECT_NEAR(probe_gain_db(0.05, 1.0f), -1.0f, 1e-5);
  EXPECT_EQ(probe_gain_db(0.0, 0.0f), 0.0f);
  auto missing = probe_audio_file(dir / "none.wav");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "opening " + (dir / "none.wav").string());
}

// A WAV file of `frames` frames of a ramp, in the given sample encoding; `extra` chunks go before
// "fmt " and after "data", and `tail` bytes of a partial frame end the data.
std::string make_wav(std::uint16_t tag, std::uint16_t channels, std::uint16_t bits, bool extensible, int frames,
                     bool extra, int tail) {
  auto put16 = [](std::string& s, std::uint32_t v) {
    s += static_cast<char>(v & 0xFF), s += static_cast<char>(v >> 8 & 0xFF);
  };
  auto put32 = [&](std::string& s, std::uint32_t v) { put16(s, v & 0xFFFF), put16(s, v >> 16); };
  // align is the size of one frame in bytes: 2 channels of 16 bits make 4.
  const std::uint32_t rate = 22050, align = channels * bits / 8u;
  std::string fmt;
  // In the extensible form the tag field holds 0xFFFE and the real tag moves into the extension.
  put16(fmt, extensible ? 0xFFFE : tag), put16(fmt, channels), put32(fmt, rate), put32(fmt, rate * align);
  put16(fmt, align), put16(fmt, bits);
  if (extensible) {
    // 22 is the size of the extension that follows: 2 bytes of valid bits, 4 of channel mask, 2 of
    // tag and the 14 below. The length 14 is spelled out because a plain literal would end at its
    // first zero byte.
    put16(fmt, 22), put16(fmt, bits), put32(fmt, channels == 1 ? 4 : 3), put16(fmt, tag);
    fmt += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
  }
  std::string data;
  for (int i = 0; i < frames * channels; ++i) {
    // The values stay between -0.8 and 0.6, so no encoding clips. i counts samples, so the
    // channels of a stereo frame differ by one step.
    double x = std::sin(i * 0.01) * 0.7 - 0.1;
    if (tag == 3 && bits == 32) {
      float f = static_cast<float>(x);
      data.append(reinterpret_cast<const char*>(&f), 4);
    } else if (tag == 3) {
      data.append(reinterpret_cast<const char*>(&x), 8);
    } else if (bits == 8) {
      // 8-bit WAV samples are unsigned with silence at 128: -0.8 becomes -101 + 128 = 27.
      data += static_cast<char>(static_cast<int>(x * 127) + 128);
    } else {
      // Computed in 64 bits so that the shift by 31 for 32-bit samples cannot overflow; the bytes
      // then go out lowest first.
      auto v = static_cast<std::int64_t>(x * static_cast<double>((std::int64_t{1} << (bits - 1)) - 1));
      for (int b = 0; b < bits / 8; ++b) data += static_cast<char>((v >> (8 * b)) & 0xFF);
    }
  }
  data.append(static_cast<std::size_t>(tail), '\x11');
  std::string body = "WAVE";
  // The size field leaves out the id and the pad byte. With a tail of 3 the stereo data is 120003
  // bytes, so a zero follows to keep the next chunk on an even offset.
  auto chunk = [&](const char* id, const std::string& bytes) {
    body += id;
    put32(body, static_cast<std::uint32_t>(bytes.size()));
    body += bytes;
    if (bytes.size() % 2) body += '\0';
  };
  if (extra) chunk("JUNK", "pad!");
  chunk("fmt ", fmt);
  chunk("data", data);
  if (extra) chunk("LIST", "INFOtrailing");
  std::string out = "RIFF";
  // The RIFF size counts from "WAVE" on, without the 8 bytes of "RIFF" and the size itself.
  put32(out, static_cast<std::uint32_t>(body.size()));
  return out + body;
}

// What the general decoder's samples give, measured as the probe measures them.
SoundProbe decoder_probe(const std::filesystem::path& path) {
  auto s = open_ffmpeg_source(path);
  EXPECT_TRUE(s) << s.error().display();
  // EXPECT_TRUE does not leave the function, so a failed open must return before the source is
  // used.
  if (!s) return {};
  auto x = drain(**s);
  double sum = 0;
  float peak = 0;
  for (float v : x) sum += static_cast<double>(v) * v, peak = std::max(peak, std::fabs(v));
  SoundProbe p;
  // Multiplies before dividing, in whole numbers: 30000 * 1000 / 22050 gives 1360, the fraction
  // dropped.
  p.duration_ms = static_cast<std::uint32_t>(x.size() / (*s)->channels() * 1000 / (*s)->sample_rate());
  p.gain_db = probe_gain_db(x.empty() ? 0 : std::sqrt(sum / static_cast<double>(x.size())), peak);
  return p;
}

// WAV files are measured from their own bytes: every sample encoding gives the figures of the
// general decoder, to the bit, whatever the file is named.
TEST(Sources, ProbeReadsWavLikeTheGeneralDecoder) {
  testing::TempDir dir;
  struct Case {
    const char* what;
    std::uint16_t tag, channels, bits;
    bool extensible = false, extra = false;
    int tail = 0;
    const char* name = "w.wav";
  };
  const Case cases[] = {
      {"8-bit mono", 1, 1, 8},
      {"16-bit stereo with chunks around and a partial frame", 1, 2, 16, false, true, 3},
      {"24-bit mono", 1, 1, 24},
      {"32-bit stereo", 1, 2, 32},
      {"float mono", 3, 1, 32},
      {"double stereo", 3, 2, 64},
      {"extensible 16-bit stereo", 1, 2, 16, true},
      {"extensible float mono, named .mp3", 3, 1, 32, true, false, 0, "w.mp3"},
  };
  for (const auto& c : cases) {
    auto path = dir / c.name;
    qb::testing::write_file(path, make_wav(c.tag, c.channels, c.bits, c.extensible, 30000, c.extra, c.tail));
    auto got = probe_audio_file(path);
    ASSERT_TRUE(got) << c.what << ": " << got.error().display();
    auto want = decoder_probe(path);
    EXPECT_EQ(got->duration_ms, want.duration_ms) << c.what;
    EXPECT_EQ(got->gain_db, want.gain_db) << c.what;
    // Two zero results would also be equal; this makes sure that something was measured.
    EXPECT_GT(got->duration_ms, 1000u) << c.what;
  }
  // A file that is no sound keeps the decoder's refusal, whatever its extension promises.
  for (const char* name : {"junk.wav", "junk.mp3", "junk.flac"}) {
    // The .wav case has a valid RIFF and WAVE start but no format or data chunk. Its length is
    // given as 16 because the size field contains zero bytes.
    qb::testing::write_file(dir / name,
                            name[5] == 'w' ? std::string("RIFF\x04\x00\x00\x00WAVEjunk", 16) : "ID3 not a sound");
    auto r = probe_audio_file(dir / name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().message(), "decoding " + (dir / name).string()) << name;
  }
}

}  // namespace
}  // namespace qb::audio
