#include "voice/passthrough.hpp"

#include <algorithm>

namespace qb::voice {

MicRing::MicRing(std::uint32_t mic_rate)
    : samples(std::max<std::uint64_t>(std::uint64_t{mic_rate} * 100 / 1000, 1)), capacity(samples.size()) {}

OutputState::OutputState(std::shared_ptr<MicRing> r, std::shared_ptr<AtomicGain> g, std::uint32_t mic_rate,
                         std::uint32_t out_rate, std::uint16_t out_channels, audio::SampleFormat f)
    : ring(std::move(r)), gain(std::move(g)),
      step(static_cast<double>(std::max<std::uint32_t>(mic_rate, 1)) / std::max<std::uint32_t>(out_rate, 1)),
      high_mark(std::uint64_t{mic_rate} * 40 / 1000), low_mark(std::uint64_t{mic_rate} * 20 / 1000),
      channels(std::max<std::uint16_t>(out_channels, 1)), format(f) {}

void input(InputState& s, const void* data, std::size_t samples) {
  MicRing& ring = *s.ring;
  std::size_t frames = samples / s.channels;
  for (std::size_t f = 0; f < frames; ++f) {
    float sum = 0;
    for (std::uint16_t c = 0; c < s.channels; ++c) sum += audio::sample_to_float(s.format, data, f * s.channels + c);
    float mono = sum / static_cast<float>(s.channels);
    std::uint64_t w = ring.write.load(std::memory_order_relaxed);
    if (w - ring.read.load(std::memory_order_acquire) >= ring.capacity) continue;
    ring.samples[w % ring.capacity] = mono;
    ring.write.store(w + 1, std::memory_order_release);
  }
}

void output(OutputState& s, void* data, std::size_t samples) {
  MicRing& ring = *s.ring;
  std::uint64_t read = ring.read.load(std::memory_order_relaxed);
  std::uint64_t available = ring.write.load(std::memory_order_acquire) - read;
  if (available > s.high_mark) {
    read += available - s.low_mark;
    ring.read.store(read, std::memory_order_release);
  }
  float gain = s.gain->load();
  for (std::size_t i = 0; i < samples; i += s.channels) {
    while (s.position >= 1.0) {
      s.previous = s.current;
      if (ring.write.load(std::memory_order_acquire) != read) {
        s.current = ring.samples[read % ring.capacity];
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
