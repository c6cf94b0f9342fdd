#pragma once
// Mixes any number of sounds into one output stream's buffers, converting each to the stream's
// channel count and rate. Sounds are added from any thread; render() runs on the stream's
// real-time thread and never waits for the adding side.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "audio/sample_source.hpp"

namespace qb::audio {

// One playing sound as its owner sees it.
struct SinkState {
  std::atomic<bool> stop{false};
  // Sounds still queued on the sink: 1 until the mixer has pulled its sound to the end.
  std::atomic<std::size_t> queued{1};
};

class Mixer {
 public:
  Mixer(std::uint16_t channels, std::uint32_t rate);
  ~Mixer();

  std::shared_ptr<SinkState> add(SourcePtr source);
  // Writes `frames` frames of interleaved float output (overwriting `out`).
  void render(float* out, std::size_t frames);

  std::uint16_t channels() const { return channels_; }
  std::uint32_t rate() const { return rate_; }

 private:
  struct Voice;
  std::uint16_t channels_;
  std::uint32_t rate_;
  std::mutex pending_mu_;
  std::vector<std::unique_ptr<Voice>> pending_;
  std::vector<std::unique_ptr<Voice>> active_;  // render thread only
};

}  // namespace qb::audio
