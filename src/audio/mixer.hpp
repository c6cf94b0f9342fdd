#pragma once
// Mixes any number of sounds into one output stream's buffers, converting each to the stream's
// channel count and rate. Sounds are added from any thread; render() runs on the stream's
// real-time thread and never waits for the adding side.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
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

  using Clock = std::chrono::steady_clock;
  // `asked`: when the sound was asked for. Sounds that could not start when asked (they waited
  // for a sound server that restarted or froze) start as far apart as they were asked, each that
  // far after the one that starts last, not all at once and louder than one; by at most
  // kMaxStagger.
  // A sound that did not wait (it comes within kOnTime of its ask, or was asked once the sound
  // before it had come) starts at once, however late the waiting ones before it start.
  std::shared_ptr<SinkState> add(SourcePtr source, Clock::time_point asked = Clock::now());
  static constexpr std::chrono::milliseconds kMaxStagger{3000};
  static constexpr std::chrono::milliseconds kMinStagger{30};
  static constexpr std::chrono::milliseconds kOnTime{150};
  // Writes `frames` frames of interleaved float output (overwriting `out`).
  void render(float* out, std::size_t frames);

  std::uint16_t channels() const { return channels_; }
  std::uint32_t rate() const { return rate_; }

  // When render() last ran: a stream whose server stops asking for sound leaves it behind.
  Clock::time_point last_render() const { return Clock::time_point(Clock::duration(last_render_.load())); }

  // Hands the sounds not yet played to their end, each where it stood, to a new stream's mixer.
  // Only once nothing renders this mixer any more (its stream is closed).
  void carry_to(Mixer& next);

 private:
  struct Voice;
  using Voices = std::vector<std::unique_ptr<Voice>>;
  void place(Voice& v);  // render thread: when the new sound starts
  std::uint16_t channels_;
  std::uint32_t rate_;
  std::mutex pending_mu_;
  std::vector<std::unique_ptr<Voice>> pending_;
  Voices adopted_;                              // under pending_mu_: taken on as they stood
  std::vector<std::unique_ptr<Voice>> active_;  // render thread only
  std::atomic<Clock::rep> last_render_{Clock::now().time_since_epoch().count()};
  // Render thread only: output frames written so far, and the sound that starts last.
  struct Start {
    Clock::time_point asked, came;  // came: when it was added
    std::uint64_t frame;            // the frame it starts at
  };
  std::uint64_t rendered_ = 0;
  std::optional<Start> last_start_;
};

}  // namespace qb::audio
