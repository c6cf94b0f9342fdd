/*
 * Checks the text effects' style names, hold times and synthesised sounds, from the raw samples up
 * to the WAV file kept in a media folder. A style word is first mapped to a known style, with the
 * banner as the fallback, and that style decides the time on screen, the samples and the file
 * name. The file tests run `ensure_style_sound` on a fresh temporary folder and compare names,
 * durations, bytes and the number of entries left behind. Lengths are at 44100 samples a second,
 * so 39690 samples make the 900 ms reported for the typewriter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>

#include "effects/effects.hpp"
#include "testing/temp.hpp"

namespace qb::effects {
namespace {

namespace fs = std::filesystem;
using qb::testing::read_file;
using qb::testing::TempDir;
using qb::testing::write_file;

// Matching is exact: a capital, a trailing space, an empty word or an unknown one all give the
// banner, so callers can pass user text as it comes.
TEST(EffectStyle, OnlyTheExactWordsNameTheirStyle) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (auto c : {Case{"neon", "neon"}, Case{"shout", "shout"}, Case{"rainbow", "rainbow"},
                 Case{"typewriter", "typewriter"}, Case{"banner", "banner"}, Case{"Neon", "banner"},
                 Case{"neon ", "banner"}, Case{"", "banner"}, Case{"sparkle", "banner"}})
    EXPECT_EQ(effect_style_name(c.in), c.out) << "'" << c.in << "'";
}

// The typewriter holds 3000 ms plus 60 ms for each code point, up to 10000: five letters give 3300
// and 116 give 9960. Counting bytes would give the accented word 3360. The other styles ignore the
// text.
TEST(EffectStyle, HoldTimes) {
  struct Case {
    const char* style;
    std::string text;
    std::uint32_t ms;
  };
  const Case cases[] = {
      {"shout", "anything at all", 5000},
      {"neon", "x", 7000},
      {"banner", "x", 6000},
      {"rainbow", "", 6000},
      {"unknown", "x", 6000},
      {"Typewriter", "hello", 6000},  // not the typewriter word: the banner's time
      {"typewriter", "", 3000},
      {"typewriter", "hello", 3300},
      {"typewriter", "h\xC3\xA9llo", 3300},  // five code points in six bytes
      {"typewriter", std::string(116, 'a'), 9960},
      {"typewriter", std::string(117, 'a'), 10000},  // 3000 + 7020, capped
      {"typewriter", std::string(100000, 'a'), 10000},
  };
  for (const auto& c : cases) EXPECT_EQ(effect_hold_ms(c.style, c.text), c.ms) << c.style << " " << c.text.size();
}

TEST(StyleSound, EachStyleHasItsLength) {
  struct Case {
    const char* style;
    std::size_t samples;
  };
  // Each count is the length in seconds times 44100: 0.7 s for the banner is 30870. An unknown
  // style gets the banner's length.
  for (auto c : {Case{"banner", 30870}, Case{"rainbow", 48510}, Case{"typewriter", 39690}, Case{"shout", 35280},
                 Case{"neon", 61740}, Case{"other", 30870}}) {
    auto s = synth_style_sound(c.style);
    EXPECT_EQ(s.size(), c.samples) << c.style;
    float peak = 0;
    for (float x : s) peak = std::max(peak, std::fabs(x));
    // The peak must be loud enough to hear yet stay within full scale, or the conversion to
    // integer samples would clip.
    EXPECT_GT(peak, 0.1f) << c.style;
    EXPECT_LE(peak, 1.0f) << c.style;
  }
}

TEST(StyleSound, RecipesAtChosenSamples) {
  // The banner's first chime alone, before the second one starts at 3969.
  auto banner = synth_style_sound("banner");
  // Sample 100 lies at about 2.27 ms, inside the 4 ms attack, so the ramp factor is about 0.57 and
  // the formula covers attack, decay and both partials at once.
  float t = 100.0f / 44100.0f;
  float two_pi = 2.0f * std::numbers::pi_v<float>;
  float want = std::min(t / 0.004f, 1.0f) * std::exp(-5.0f * t) * 0.6f *
               (std::sin(two_pi * 1568.0f * t) + 0.3f * std::sin(two_pi * 3136.0f * t)) / 1.3f;
  EXPECT_NEAR(banner[100], want, 1e-5);
  // At time zero the attack ramp is zero, so the sound starts without a click.
  EXPECT_EQ(banner[0], 0.0f);

  // The typewriter's first sample is the first value of its noise generator.
  auto tw = synth_style_sound("typewriter");
  // One generator step from the seed, wrapping at 32 bits. The top 23 bits are then scaled to the
  // range -1 to 1 and halved.
  std::uint32_t state = 305419896u * 1664525u + 1013904223u;
  EXPECT_FLOAT_EQ(tw[0], (static_cast<float>(state >> 9) / 8388608.0f * 2.0f - 1.0f) * 0.5f);
  // Between the last click and the bell there is silence.
  EXPECT_EQ(tw[23814 + 529], 0.0f);
  // The bell starts at sample 29988, which is 0.68 s: the sample before it is still silent and one
  // just after it is not.
  EXPECT_EQ(tw[29987], 0.0f);
  EXPECT_NE(tw[29990], 0.0f);
}

// Reads four bytes, lowest first; `at + 3` must lie inside the string. The casts to unsigned bytes
// stop a negative `char` from spreading its sign over the higher bits, and the top byte is widened
// before its shift so that it cannot run into the sign bit of an `int`.
std::uint32_t le32(const std::string& b, std::size_t at) {
  return static_cast<std::uint8_t>(b[at]) | static_cast<std::uint8_t>(b[at + 1]) << 8 |
         static_cast<std::uint8_t>(b[at + 2]) << 16 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 3])) << 24;
}

TEST(StyleSound, WrittenOnceThenReusedUnread) {
  TempDir dir;
  auto first = ensure_style_sound(dir.path(), "typewriter");
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(*first, (StyleSound{"trune-fx-typewriter.wav", 900}));
  auto path = dir / "trune-fx-typewriter.wav";
  auto bytes = read_file(path);
  // A 44-byte header plus two bytes for each of 39690 samples.
  ASSERT_EQ(bytes.size(), 79424u);
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  // The RIFF size leaves out its own eight leading bytes, the tag and the size field.
  EXPECT_EQ(le32(bytes, 4), 79424u - 8);
  EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(le32(bytes, 24), 44100u);
  // Bytes per second: 44100 samples of two bytes on one channel.
  EXPECT_EQ(le32(bytes, 28), 88200u);
  EXPECT_EQ(bytes.substr(36, 4), "data");
  EXPECT_EQ(le32(bytes, 40), 79380u);
  // Nothing but the sound is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

  // A valid file is reused as it is; one of the same size without a WAV header is rebuilt.
  auto reused = ensure_style_sound(dir.path(), "typewriter");
  ASSERT_TRUE(reused);
  EXPECT_EQ(read_file(path), bytes);
  // The length is exactly right, so only a look at the header can tell this file from a finished
  // one.
  write_file(path, std::string(79424, 'x'));
  auto again = ensure_style_sound(dir.path(), "typewriter");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->duration_ms, 900u);
  EXPECT_EQ(read_file(path), bytes);
}

TEST(StyleSound, SimultaneousFirstUsesBothGetTheSound) {
  // Each writer has a temporary file of its own, so neither finds its file renamed away by the
  // other and no half-written file is ever moved into place.
  for (int round = 0; round < 5; ++round) {
    TempDir dir;
    // Sized before the threads start, so no slot moves while a thread writes its own result into
    // it.
    std::vector<Result<StyleSound>> got(4);
    std::vector<std::thread> writers;
    for (auto& g : got) writers.emplace_back([&] { g = ensure_style_sound(dir.path(), "rainbow"); });
    // All threads are joined before the first assertion: a failed `ASSERT` returns at once, and
    // destroying a thread that is still joinable ends the process.
    for (auto& w : writers) w.join();
    for (const auto& g : got) {
      ASSERT_TRUE(g) << g.error().display();
      EXPECT_EQ(*g, (StyleSound{"trune-fx-rainbow.wav", 1100}));
    }
    EXPECT_EQ(read_file(dir / "trune-fx-rainbow.wav").size(), 44u + 2 * 48510);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  }
}

TEST(StyleSound, AFileShorterThanItsHeaderIsRebuilt) {
  TempDir dir;
  // Four bytes short of the 44-byte header, so a header check must not read past the end.
  write_file(dir / "trune-fx-neon.wav", std::string(40, '\0'));
  auto r = ensure_style_sound(dir.path(), "neon");
  ASSERT_TRUE(r);
  EXPECT_GT(r->duration_ms, 0u);
  auto bytes = read_file(dir / "trune-fx-neon.wav");
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_GT(bytes.size(), 44u);
}

// "Shout" is not the exact word, so the banner's file and its 700 ms are used and no file is made
// under the given name.
TEST(StyleSound, UnknownStylesShareTheBannerFile) {
  TempDir dir;
  auto r = ensure_style_sound(dir.path(), "Shout");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (StyleSound{"trune-fx-banner.wav", 700}));
  EXPECT_TRUE(fs::is_regular_file(dir / "trune-fx-banner.wav"));
}

// A finished temporary file cannot be renamed over a folder, so the error names the final path.
// The second try shows that a failure leaves the next call's result unchanged.
TEST(StyleSound, AFolderOfThatNameIsNeverReused) {
  TempDir dir;
  fs::create_directory(dir / "trune-fx-shout.wav");
  for (int i = 0; i < 2; ++i) {
    auto r = ensure_style_sound(dir.path(), "shout");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "writing " + (dir / "trune-fx-shout.wav").string());
  }
  // The failed attempts leave no temporary files behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(StyleSound, AMissingFolderFailsWithTheTemporaryPath) {
  TempDir dir;
  auto r = ensure_style_sound(dir / "gone", "neon");
  ASSERT_FALSE(r);
  // Here the temporary file itself cannot be created, so its path is the one reported. Only the
  // start is compared because a writer's own suffix may follow.
  EXPECT_TRUE(r.error().message().starts_with("writing " + (dir / "gone" / "trune-fx-neon.wav.tmp").string()))
      << r.error().display();
}

}  // namespace
}  // namespace qb::effects
