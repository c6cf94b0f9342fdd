#pragma once
// The real-time half of voice chat: the microphone ring and the two stream callbacks. They take
// no lock and allocate nothing; the ring is the only thing they share.

#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/formats.hpp"

namespace qb::voice {

// Mono microphone samples; single producer (capture), single consumer (output). It holds 100 ms
// beyond three times the microphone's latency: a source with a long latency (a fixed-latency
// source, a network microphone) hands over a whole latency's worth at once, and each such block
// must fit beside the one still playing. A full ring overwrites its oldest samples, which the
// output then skips, so what is heard is always the newest.
struct MicRing {
  explicit MicRing(std::uint32_t mic_rate, std::chrono::microseconds latency = {});
  std::vector<std::atomic<float>> samples;  // atomic: the output may read a slot as it is overwritten
  std::uint64_t capacity;
  std::atomic<std::uint64_t> write{0};  // samples ever written
  std::atomic<std::uint64_t> read{0};   // samples ever read or skipped
  // The most samples that arrive at once: the latency's worth, or the most one callback brought.
  std::atomic<std::uint64_t> block;
};

// A float shared as its bit pattern.
class AtomicGain {
 public:
  explicit AtomicGain(float v) : bits_(std::bit_cast<std::uint32_t>(v)) {}
  void store(float v) { bits_.store(std::bit_cast<std::uint32_t>(v), std::memory_order_relaxed); }
  float load() const { return std::bit_cast<float>(bits_.load(std::memory_order_relaxed)); }

 private:
  std::atomic<std::uint32_t> bits_;
};

struct InputState {
  std::shared_ptr<MicRing> ring;
  std::uint16_t channels;  // at least 1
  audio::SampleFormat format;
};

struct OutputState {
  OutputState(std::shared_ptr<MicRing> ring, std::shared_ptr<AtomicGain> gain, std::uint32_t mic_rate,
              std::uint32_t out_rate, std::uint16_t out_channels, audio::SampleFormat format);
  std::shared_ptr<MicRing> ring;
  std::shared_ptr<AtomicGain> gain;
  double step;  // microphone samples per output frame
  double position = 1.0;
  float previous = 0, current = 0;
  // The delay kept: 20 ms to 40 ms of microphone samples, or a block and a half to two blocks and
  // 20 ms for a microphone that delivers in blocks longer than 10 ms (see `output`).
  std::uint64_t high_mark;  // 40 ms of microphone samples
  std::uint64_t low_mark;   // 20 ms
  std::uint16_t channels;
  audio::SampleFormat format;
};

// Mixes each whole frame down to one sample and stores it; a full ring loses its oldest sample.
void input(InputState& s, const void* data, std::size_t samples);
// Cuts the delay back to the low mark when more than the high mark is waiting (both grown to
// hold the microphone's blocks), then resamples by linear interpolation, applies the gain and
// writes the same value into every channel of a frame.
void output(OutputState& s, void* data, std::size_t samples);

}  // namespace qb::voice
