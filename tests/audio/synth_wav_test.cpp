/*
 * Checks the two synthesized style sounds and the WAV code that stores samples on disk. The synth
 * tests ask for ranges of sample indices and compare level, edges and flicker with known values.
 * The WAV tests go from float samples to 16-bit PCM to file bytes, then to the cached file, which
 * is rebuilt only when it is missing or malformed, even with several threads at it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "audio/synth.hpp"
#include "audio/wav.hpp"
#include "testing/temp.hpp"

namespace qb::audio {
namespace {

float peak(const std::vector<float>& v) {
  float p = 0;
  for (float x : v) p = std::max(p, std::fabs(x));
  return p;
}

TEST(Synth, ShapesOfTheStyleSounds) {
  auto neon = synth_neon_buzz(0, kNeonSamples);
  auto shout = synth_shout_chord(0, kShoutSamples);
  ASSERT_EQ(neon.size(), kNeonSamples);
  ASSERT_EQ(shout.size(), kShoutSamples);
  EXPECT_EQ(neon[0], 0.0f);
  EXPECT_EQ(shout[0], 0.0f);
  EXPECT_NEAR(peak(neon), 0.291, 0.005);
  EXPECT_NEAR(peak(shout), 0.449, 0.005);
  EXPECT_LT(std::fabs(neon.back()), 1e-3);
  EXPECT_LT(std::fabs(shout.back()), 1e-3);
  // A range past the end of the sound is filled with zeros and keeps its full length; it is not
  // cut short.
  EXPECT_EQ(synth_neon_buzz(kNeonSamples, kNeonSamples + 5), std::vector<float>(5, 0.0f));
  EXPECT_EQ(synth_shout_chord(kShoutSamples + 1, kShoutSamples + 3), std::vector<float>(2, 0.0f));
  // An empty or reversed range gives no samples; its length must not wrap around as an unsigned
  // difference would.
  EXPECT_TRUE(synth_neon_buzz(10, 10).empty());
  EXPECT_TRUE(synth_shout_chord(10, 3).empty());
  // a later start gives the same values as the same indices of a range from 0
  auto part = synth_neon_buzz(20'000, 20'010);
  // Compared exactly: a sample depends on its index alone, so a sound can be rendered in pieces
  // without seams.
  EXPECT_TRUE(std::equal(part.begin(), part.end(), neon.begin() + 20'000));
}

TEST(Synth, NeonFlickersNineTimesASecond) {
  // The gate dips to 0.4 for the first 12 % of every ninth of a second: at n = 20,000 it is
  // down, at 22,050 it is open. Compare against the ungated envelope of the same hum.
  auto at = [](std::uint32_t n) { return synth_neon_buzz(n, n + 1)[0]; };
  // The hum is 120 Hz with its second and third harmonics, written as angular frequencies: 2 * pi
  // * 120 = 753.98.
  auto ungated = [](std::uint32_t n) {
    float t = static_cast<float>(n) / 44100.0f;
    float tone = 0.6f * std::sin(753.98224f * t) + 0.3f * std::sin(1507.9645f * t);
    tone = tone + 0.15f * std::sin(2261.9468f * t);
    return tone * 0.35f;  // attack and release are 1 here
  };
  // 20,000 / 44,100 * 9 = 4.08, so the gate is 8 % into its cycle and still down; 22,050 gives
  // 4.5, halfway through and open.
  EXPECT_FLOAT_EQ(at(20'000), ungated(20'000) * 0.4f);
  EXPECT_FLOAT_EQ(at(22'050), ungated(22'050));
}

TEST(Wav, WritesTheCanonicalHeaderAndPcm) {
  // Values are clamped to -1..1, scaled by 32767 and cut toward zero: 0.5 gives 16383.5 and so
  // 16383. -32768 never comes out.
  EXPECT_EQ(to_pcm16(std::vector<float>{0.0f, 1.0f, -1.0f, 2.0f, -3.0f, 0.5f, -0.99999f}),
            (std::vector<std::int16_t>{0, 32767, -32767, 32767, -32767, 16383, -32766}));
  std::vector<std::int16_t> s = {1, -2};
  std::string w = encode_wav_mono16(s);
  // 44 bytes of header and two samples of 2 bytes each.
  ASSERT_EQ(w.size(), 48u);
  EXPECT_EQ(w.substr(0, 4), "RIFF");
  EXPECT_EQ(static_cast<unsigned char>(w[4]), 40);  // file size minus 8
  EXPECT_EQ(w.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(w.substr(36, 4), "data");
  EXPECT_EQ(static_cast<unsigned char>(w[40]), 4);
  // -2 is 0xFFFE, stored low byte first, and the second sample starts at byte 46.
  EXPECT_EQ(static_cast<unsigned char>(w[46]), 0xFE);
}

TEST(Wav, EnsureKeepsGoodFilesAndRebuildsBadOnes) {
  testing::TempDir dir;
  auto path = dir / "trune-fx-neon.wav";
  int builds = 0;
  // Builds 100 samples while the valid file holds 30, so the returned count also tells which of
  // the two was used.
  auto make = [&] {
    ++builds;
    return std::vector<std::int16_t>(100, 7);
  };
  struct Case {
    const char* name;
    std::optional<std::string> existing;
    bool rebuilt;
  };
  // Each bad file breaks a different rule. The foreign header has a plausible length, so only its
  // content can give it away; the odd one has a good header but 7 data bytes, which is no whole
  // number of samples.
  std::vector<Case> cases = {
      {"missing", std::nullopt, true},
      {"shorter than the header", std::string(10, 'x'), true},
      {"empty", std::string(), true},
      {"foreign header", std::string(44, 'x') + std::string(200, '\0'), true},
      {"odd data length", encode_wav_mono16(std::vector<std::int16_t>(3, 1)) + "z", true},
      {"valid", encode_wav_mono16(std::vector<std::int16_t>(30, 1)), false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path);
    if (c.existing) testing::write_file(path, *c.existing);
    builds = 0;
    auto n = ensure_wav(path, make);
    ASSERT_TRUE(n) << n.error().display();
    EXPECT_EQ(builds, c.rebuilt ? 1 : 0);
    EXPECT_EQ(*n, c.rebuilt ? 100u : 30u);
    EXPECT_EQ(wav_mono16_samples(path), *n);
  }
}

TEST(Wav, ConcurrentWritersLeaveOneWholeFile) {
  testing::TempDir dir;
  auto path = dir / "tone.wav";
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([&, i] {
      for (int k = 0; k < 20; ++k) {
        // Removing the file makes the threads rebuild it again and again, while others may be
        // checking or replacing it. Single results are ignored; what counts is the state at the
        // end.
        std::filesystem::remove(path);
        (void)ensure_wav(path, [&] { return std::vector<std::int16_t>(5000, static_cast<std::int16_t>(i)); });
      }
    });
  for (auto& t : ts) t.join();
  (void)ensure_wav(path, [] { return std::vector<std::int16_t>(5000, 0); });
  // All writers use the same length, so whichever came last, a whole file has 5000 samples and a
  // torn one would not.
  EXPECT_EQ(wav_mono16_samples(path), 5000u);
  std::size_t files = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 1u);  // no temporary file left behind
}

TEST(Wav, WriteFailureNamesTheTemporaryFile) {
  testing::TempDir dir;
  auto target = dir / "missing-folder" / "x.wav";
  auto st = write_file_atomically(target, "abc");
  ASSERT_FALSE(st);
  // rfind from position 0 tests for a prefix, which leaves the ending of the temporary name open.
  // The missing folder is reported, not created.
  EXPECT_EQ(st.error().message().rfind("writing " + target.string() + ".tmp-", 0), 0u) << st.error().display();
  EXPECT_EQ(st.error().causes().at(0), "No such file or directory");
}

}  // namespace
}  // namespace qb::audio
