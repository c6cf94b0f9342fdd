#include "voice/passthrough.hpp"

#include <algorithm>

namespace qb::voice {

namespace {

// Past this a latency is no microphone's: the ring stays a few megabytes at most.
constexpr std::chrono::microseconds kLongestLatency = std::chrono::seconds(3);

std::uint64_t ring_size(std::uint32_t mic_rate, std::chrono::microseconds latency) {
  auto held = 3 * std::clamp(latency, std::chrono::microseconds::zero(), kLongestLatency) +
              std::chrono::microseconds(std::chrono::milliseconds(100));
  return std::max<std::uint64_t>(std::uint64_t{mic_rate} * static_cast<std::uint64_t>(held.count()) / 1'000'000, 1);
}

}  // namespace

// A source at a fixed latency may hand a whole latency's worth over in many small callbacks in a
// row: the block starts at the latency, not at what one callback brought.
MicRing::MicRing(std::uint32_t mic_rate, std::chrono::microseconds latency)
    : samples(ring_size(mic_rate, latency)), capacity(samples.size()),
      block(
          std::uint64_t{mic_rate} *
          static_cast<std::uint64_t>(std::clamp(latency, std::chrono::microseconds::zero(), kLongestLatency).count()) /
          1'000'000) {}

OutputState::OutputState(std::shared_ptr<MicRing> r, std::shared_ptr<AtomicGain> g, std::uint32_t mic_rate,
                         std::uint32_t out_rate, std::uint16_t out_channels, audio::SampleFormat f)
    : ring(std::move(r)), gain(std::move(g)),
      step(static_cast<double>(std::max<std::uint32_t>(mic_rate, 1)) / std::max<std::uint32_t>(out_rate, 1)),
      high_mark(std::uint64_t{mic_rate} * 40 / 1000), low_mark(std::uint64_t{mic_rate} * 20 / 1000),
      channels(std::max<std::uint16_t>(out_channels, 1)), format(f) {}

void input(InputState& s, const void* data, std::size_t samples) {
  MicRing& ring = *s.ring;
  std::size_t frames = samples / s.channels;
  if (frames > ring.block.load(std::memory_order_relaxed)) ring.block.store(frames, std::memory_order_relaxed);
  std::uint64_t w = ring.write.load(std::memory_order_relaxed);
  for (std::size_t f = 0; f < frames; ++f) {
    float sum = 0;
    for (std::uint16_t c = 0; c < s.channels; ++c) sum += audio::sample_to_float(s.format, data, f * s.channels + c);
    ring.samples[w % ring.capacity].store(sum / static_cast<float>(s.channels), std::memory_order_relaxed);
    ring.write.store(++w, std::memory_order_release);
  }
}

void output(OutputState& s, void* data, std::size_t samples) {
  MicRing& ring = *s.ring;
  // A microphone that delivers in blocks leaves up to a block waiting just after each arrives:
  // the marks grow with its largest block, so that only a delay beyond it is cut. Whatever the
  // block, the low mark stays inside the ring, where the newest samples are whole.
  std::uint64_t block = ring.block.load(std::memory_order_relaxed);
  std::uint64_t low = std::min(std::max(s.low_mark, block + s.low_mark / 2), ring.capacity);
  std::uint64_t high = std::max(std::max(s.high_mark, 2 * block + s.low_mark), low);
  std::uint64_t read = ring.read.load(std::memory_order_relaxed);
  std::uint64_t available = ring.write.load(std::memory_order_acquire) - read;
  if (available > high || available > ring.capacity) {
    read += available - low;
    ring.read.store(read, std::memory_order_release);
  }
  float gain = s.gain->load();
  for (std::size_t i = 0; i < samples; i += s.channels) {
    while (s.position >= 1.0) {
      s.previous = s.current;
      if (ring.write.load(std::memory_order_acquire) != read) {
        s.current = ring.samples[read % ring.capacity].load(std::memory_order_relaxed);
        ring.read.store(++read, std::memory_order_release);
      } else {
        s.current = 0;  // underrun: silence
      }
      s.position -= 1.0;
    }
    float v = (static_cast<float>(s.position) * (s.current - s.previous) + s.previous) * gain;
    v = std::clamp(v, -1.0f, 1.0f);
    std::size_t end = std::min(samples, i + s.channels);
    for (std::size_t k = i; k < end; ++k) audio::float_to_sample(s.format, data, k, v);
    s.position += s.step;
  }
}

}  // namespace qb::voice
