#include <gtest/gtest.h>

#include "voice/passthrough.hpp"

namespace qb::voice {
namespace {

using audio::SampleFormat;

using namespace std::chrono_literals;

struct Rig {
  Rig(std::uint32_t mic_rate, std::uint16_t mic_ch, std::uint32_t out_rate, std::uint16_t out_ch,
      SampleFormat out_fmt = SampleFormat::f32, std::chrono::microseconds mic_latency = {})
      : ring(std::make_shared<MicRing>(mic_rate, mic_latency)),
        gain(std::make_shared<AtomicGain>(1.0f)), in{ring, mic_ch, SampleFormat::f32},
        out(ring, gain, mic_rate, out_rate, out_ch, out_fmt) {}
  void capture(std::vector<float> s) { input(in, s.data(), s.size()); }
  // As a microphone delivers: `n` samples in blocks of `block`.
  void capture_in_blocks(std::size_t n, float value, std::size_t block) {
    for (std::size_t done = 0; done < n; done += block) capture(std::vector<float>(std::min(block, n - done), value));
  }
  std::vector<float> play(std::size_t samples) {
    std::vector<float> o(samples, -9.0f);
    output(out, o.data(), samples);
    return o;
  }
  std::uint64_t buffered() const { return ring->write - ring->read; }
  std::shared_ptr<MicRing> ring;
  std::shared_ptr<AtomicGain> gain;
  InputState in;
  OutputState out;
};

TEST(Passthrough, SizesFollowTheMicrophoneRate) {
  Rig r(44100, 1, 48000, 2);
  EXPECT_EQ(r.ring->capacity, 4410u);
  EXPECT_EQ(r.out.high_mark, 1764u);
  EXPECT_EQ(r.out.low_mark, 882u);
  EXPECT_EQ(MicRing(0).capacity, 1u);
  // A microphone with a fixed latency: three of its blocks and 100 ms, up to a 3 s latency.
  EXPECT_EQ(MicRing(48000, 1s).capacity, 48000u * 31 / 10);
  EXPECT_EQ(MicRing(48000, 60s).capacity, 48000u * 91 / 10);
}

TEST(Passthrough, StereoMicToSixChannelsAtAnotherRate) {
  Rig r(48000, 2, 44100, 6);
  EXPECT_DOUBLE_EQ(r.out.step, 48000.0 / 44100.0);
  std::vector<float> in;
  for (int i = 0; i < 400; ++i) {
    in.push_back(0.5f);
    in.push_back(0.1f);
  }
  in.push_back(0.7f);  // a trailing half frame is ignored
  r.capture(in);
  EXPECT_EQ(r.buffered(), 400u);
  auto out = r.play(6 * 300);
  for (std::size_t f = 0; f < 300; ++f)
    for (int c = 1; c < 6; ++c) ASSERT_EQ(out[f * 6 + c], out[f * 6]);
  EXPECT_FLOAT_EQ(out[6 * 200], 0.3f);  // the average of the two channels
}

TEST(Passthrough, TrimsTheDelayToTwentyMilliseconds) {
  Rig r(44100, 1, 44100, 1);
  r.capture_in_blocks(3000, 0.25f, 441);  // 10 ms blocks, as a microphone at a low latency gives
  EXPECT_EQ(r.buffered(), 3000u);
  r.play(0);  // the trim happens once per buffer, before anything is read
  EXPECT_EQ(r.buffered(), 882u);
  r.capture_in_blocks(1000, 0.25f, 441);  // 1882 > 1764: trimmed again
  r.play(1);
  EXPECT_EQ(r.buffered(), 881u);
  r.capture_in_blocks(800, 0.25f, 441);  // 1681: under the high mark, kept
  r.play(0);
  EXPECT_EQ(r.buffered(), 1681u);
}

// A microphone at a fixed latency of a second hands over a second of sound at a time: each block
// is heard whole and without a gap between them, not cut to the delay of a low-latency one.
TEST(Passthrough, AMicrophoneThatDeliversInBlocksIsPassedWhole) {
  Rig r(48000, 1, 48000, 1, SampleFormat::f32, 1s);
  std::size_t heard = 0, silent = 0;
  for (int second = 0; second < 4; ++second) {
    r.capture(std::vector<float>(48000, 0.5f));
    for (int chunk = 0; chunk < 100; ++chunk)
      for (float v : r.play(480)) (v == 0.5f ? heard : silent) += 1;
  }
  EXPECT_EQ(heard, 4u * 48000 - 1);  // the interpolation starts one sample late
  EXPECT_EQ(silent, 1u);
}

TEST(Passthrough, AFullRingLosesItsOldestSamplesAndAnEmptyOnePlaysSilence) {
  Rig r(10000, 1, 10000, 1);
  std::vector<float> in(1500);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(i) / 2000.0f;
  r.capture(in);
  auto played = r.play(3);
  EXPECT_EQ(r.buffered(), 997u);              // the ring's 1 000 newest, less the three read
  EXPECT_FLOAT_EQ(played[1], 500 / 2000.0f);  // the newest were kept
  Rig e(10000, 1, 10000, 2);
  auto silent = e.play(20);
  EXPECT_EQ(silent, std::vector<float>(20, 0.0f));
  e.capture({0.5f, 0.5f, 0.5f});
  auto resumed = e.play(8);
  EXPECT_FLOAT_EQ(resumed[2], 0.5f);
}

TEST(Passthrough, GainSilencesDoublesAndClips) {
  struct Case {
    float gain, in, out;
  };
  for (auto c : std::vector<Case>{{0.0f, 0.5f, 0.0f}, {2.0f, 0.3f, 0.6f}, {2.0f, 0.8f, 1.0f}, {2.0f, -0.9f, -1.0f}}) {
    Rig r(8000, 1, 8000, 1);
    r.gain->store(c.gain);
    r.capture(std::vector<float>(50, c.in));
    auto o = r.play(40);
    EXPECT_FLOAT_EQ(o[20], c.out) << c.gain << " " << c.in;
  }
}

TEST(Passthrough, ConvertsToTheOutputFormat) {
  struct Case {
    SampleFormat f;
    float v;
    std::int64_t raw;
  };
  for (auto c : std::vector<Case>{{SampleFormat::i16, 0.5f, 16384},
                                  {SampleFormat::i16, 1.0f, 32767},
                                  {SampleFormat::i16, -1.0f, -32768},
                                  {SampleFormat::u16, 0.0f, 32768},
                                  {SampleFormat::u16, -1.0f, 0},
                                  {SampleFormat::i32, 1.0f, 2147483647},
                                  {SampleFormat::i32, -0.5f, -1073741824}}) {
    Rig r(8000, 1, 8000, 1, c.f);
    r.capture(std::vector<float>(10, c.v));
    std::vector<std::uint8_t> buf(4 * 8);
    output(r.out, buf.data(), 8);
    std::int64_t got = c.f == SampleFormat::i16   ? reinterpret_cast<std::int16_t*>(buf.data())[4]
                       : c.f == SampleFormat::u16 ? reinterpret_cast<std::uint16_t*>(buf.data())[4]
                                                  : reinterpret_cast<std::int32_t*>(buf.data())[4];
    EXPECT_EQ(got, c.raw);
  }
}

}  // namespace
}  // namespace qb::voice
