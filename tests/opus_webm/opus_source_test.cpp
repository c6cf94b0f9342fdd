/*
 * Opens WebM files built in memory and checks what the source reports and the samples it hands
 * out. Each test fills a WebmSpec, has build_webm turn it into bytes, opens those through
 * open_bytes and empties the source with drain. The expected samples come from decoding the
 * builder's own packet list directly, so container parsing is checked apart from the codec. One
 * test goes through the file system instead, and one feeds input that must be refused with an
 * exact message.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "opus_webm/opus_source.hpp"
#include "opus_webm/webm_writer.hpp"

namespace qb::opus_webm {
namespace {

using testing::Bytes;
using testing::Lacing;
using testing::WebmSpec;

Result<OpusSource> open_bytes(const Bytes& b) { return OpusSource::open(memory_input(b)); }

// Takes samples one by one until next() gives nothing, which is both the end of the stream and the
// loop's exit. Channels stay interleaved. The source is used up afterwards.
std::vector<float> drain(OpusSource& s) {
  std::vector<float> out;
  while (auto v = s.next()) out.push_back(*v);
  return out;
}

double rms(const std::vector<float>& v) {
  double sum = 0;
  for (float x : v) sum += double(x) * x;
  // An empty vector gives 0 rather than a division by zero.
  return v.empty() ? 0 : std::sqrt(sum / double(v.size()));
}

TEST(OpusWebm, MonoAndStereoOpenAt48kWithTheirDuration) {
  for (int ch : {1, 2}) {
    WebmSpec spec;
    spec.channels = ch;
    spec.freqs = {440, 660};
    // The tone itself lasts only 400 ms, so the duration expected below can come only from the
    // container's duration element, not from counting packets.
    spec.duration_override_ms = 1000;  // 48,000 frames
    auto w = testing::build_webm(spec);
    auto s = open_bytes(w.bytes);
    ASSERT_TRUE(s) << s.error().display();
    EXPECT_EQ(s->channels(), ch);
    EXPECT_EQ(s->sample_rate(), 48000u);
    ASSERT_TRUE(s->total_duration());
    // Microseconds, with the pre-skip taken off: 47,688 frames / 48,000 per second = 0.9935 s.
    EXPECT_EQ(s->total_duration()->count(), 993500);  // (48000 - 312) frames
  }
}

// Whatever the container does, the samples handed out are libopus's output of the track's
// packets, minus the first pre-skip frames.
TEST(OpusWebm, HandsOutDecodedSamplesAfterThePreSkip) {
  struct Case {
    const char* name;
    WebmSpec spec;
  };
  auto with = [](auto f) {
    WebmSpec s;
    f(s);
    return s;
  };
  // Each variant changes the container or the header around the tone. A pre-skip of 3000 covers
  // three whole 960-frame packets and 120 frames of the fourth, so skipping has to carry on across
  // packets. The corrupt packet adds no samples to the expected output, so the source must pass
  // over it without ending or filling the gap.
  std::vector<Case> cases = {
      {"plain mono", with([](WebmSpec&) {})},
      {"stereo", with([](WebmSpec& s) {
         s.channels = 2;
         s.freqs = {440, 1000};
       })},
      {"xiph lacing", with([](WebmSpec& s) { s.lacing = Lacing::xiph; })},
      {"ebml lacing", with([](WebmSpec& s) {
         s.lacing = Lacing::ebml;
         s.channels = 2;
       })},
      {"fixed lacing", with([](WebmSpec& s) {
         s.lacing = Lacing::fixed;
         s.cbr = true;
       })},
      {"unknown sizes", with([](WebmSpec& s) { s.unknown_sizes = true; })},
      {"video track", with([](WebmSpec& s) { s.video_track = true; })},
      {"corrupt packet", with([](WebmSpec& s) { s.corrupt_packet = 5; })},
      {"pre-skip over several packets", with([](WebmSpec& s) { s.pre_skip = 3000; })},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = testing::build_webm(c.spec);
    auto s = open_bytes(w.bytes);
    ASSERT_TRUE(s) << s.error().display();
    auto want = testing::decode_all(w.packets, c.spec.channels);
    // Pre-skip counts frames while the vectors hold interleaved samples, so stereo drops 312 * 2 =
    // 624 values.
    std::size_t skip = static_cast<std::size_t>(c.spec.pre_skip * c.spec.channels);
    ASSERT_GT(want.size(), skip);
    want.erase(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(skip));
    auto got = drain(*s);
    ASSERT_EQ(got.size(), want.size());
    // Compares bit for bit, with no tolerance: both sides run the same packets through libopus in
    // the same order.
    EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(float)), 0);
    EXPECT_FALSE(s->next());  // stays ended
  }
}

TEST(OpusWebm, ATruncatedFileEndsEarlyWithTheSamplesItHolds) {
  auto w = testing::build_webm({});
  auto full = open_bytes(w.bytes);
  ASSERT_TRUE(full);
  auto all = drain(*full);
  // The element sizes in the file still promise the full length, so each cut leaves the last block
  // or more incomplete. Even one missing byte must cost samples, and what remains must be an exact
  // prefix of the full output.
  for (std::size_t cut : {w.bytes.size() - 1, w.bytes.size() / 2, w.bytes.size() - 200}) {
    Bytes part(w.bytes.begin(), w.bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    auto s = open_bytes(part);
    ASSERT_TRUE(s) << s.error().display();
    auto got = drain(*s);
    EXPECT_LT(got.size(), all.size());
    EXPECT_EQ(std::memcmp(got.data(), all.data(), got.size() * sizeof(float)), 0);
  }
}

TEST(OpusWebm, ChannelsComeFromTheHeaderTheTrackOrTheDefault) {
  WebmSpec no_head;
  no_head.opus_head = false;
  // Without the header nothing in the file can state a pre-skip, so none is added to the tone
  // either.
  no_head.pre_skip = 0;
  auto w = testing::build_webm(no_head);
  auto s = open_bytes(w.bytes);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->channels(), 1);

  // Now neither the header nor the track states a count, and the source must still report two
  // channels for this stereo stream.
  no_head.track_channels = false;
  no_head.channels = 2;
  w = testing::build_webm(no_head);
  s = open_bytes(w.bytes);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->channels(), 2);
}

TEST(OpusWebm, RefusesWhatItCannotPlay) {
  WebmSpec six;
  // Only the stated channel count changes; the packets stay mono. The refusal therefore has to
  // come from the headers, before decoding.
  six.head_channels = 6;
  WebmSpec family;
  // Two channels alone would be playable, so this case is refused for its mapping family.
  family.mapping_family = 1;
  family.channels = 2;
  WebmSpec six_no_head;
  six_no_head.opus_head = false;
  six_no_head.head_channels = 6;

  auto not_opus = testing::build_webm({}).bytes;
  // The `- 1` leaves out the literal's closing zero byte, which the writer does not store; with it
  // the search would find nothing.
  auto at = std::search(not_opus.begin(), not_opus.end(), std::begin("A_OPUS"), std::end("A_OPUS") - 1);
  // The replacement has the same length, so all the element sizes around it stay right.
  std::memcpy(&*at, "A_VORB", 6);

  struct Case {
    Bytes bytes;
    std::string error;
  };
  std::vector<Case> cases = {
      {testing::build_webm(six).bytes, "multichannel Opus is not supported"},
      {testing::build_webm(family).bytes, "multichannel Opus is not supported"},
      {testing::build_webm(six_no_head).bytes, "multichannel Opus is not supported"},
      {not_opus, "no Opus audio track"},
      {Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, "not a WebM/Matroska file"},
      {Bytes{}, "not a WebM/Matroska file"},
  };
  for (auto& c : cases) {
    auto s = open_bytes(c.bytes);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), c.error);
  }
}

TEST(OpusWebm, AppliesTheHeaderOutputGain) {
  WebmSpec plain;
  // Quiet enough that about doubling it peaks near 0.4, so clipping cannot bend the ratio.
  plain.amplitude = 0.2;
  WebmSpec louder = plain;
  louder.output_gain = 6 * 256;  // +6 dB
  auto wa = testing::build_webm(plain);
  auto wb = testing::build_webm(louder);
  auto a = open_bytes(wa.bytes);
  auto b = open_bytes(wb.bytes);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(b->output_gain(), 1536);
  // The gain is only a header field, so both files hold the same packets. The expected ratio is
  // 10^(6/20), about 1.995.
  double ratio = rms(drain(*b)) / rms(drain(*a));
  EXPECT_NEAR(ratio, std::pow(10.0, 6.0 / 20), 0.02);
}

TEST(OpusWebm, OpensFilesAndReportsMissingOnes) {
  // The process id in the name keeps test processes running at the same time out of each other's
  // folder.
  auto dir = std::filesystem::temp_directory_path() / ("qb-opus-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto path = dir / "tone.webm";
  testing::write_bytes(path, testing::build_webm({}).bytes);
  auto s = OpusSource::open(path);
  ASSERT_TRUE(s) << s.error().display();
  // The default tone is 21 packets of 960 frames, 20,160 in all, less 312 of pre-skip: 19,848
  // samples.
  EXPECT_GT(drain(*s).size(), 15000u);
  auto missing = OpusSource::open(dir / "nope.webm");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "opening " + (dir / "nope.webm").string());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qb::opus_webm
