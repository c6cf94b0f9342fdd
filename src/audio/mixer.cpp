#include "audio/mixer.hpp"

#include <algorithm>
#include <cstring>

namespace qb::audio {

// A source resampled by linear interpolation and mapped to the output's channels.
struct Mixer::Voice {
  SourcePtr source;
  std::shared_ptr<SinkState> sink;
  std::uint16_t in_ch;
  double step;  // source frames per output frame
  double position = 1.0;
  std::vector<float> previous, current;
  std::vector<float> block;  // decoded source samples not yet used
  std::size_t block_pos = 0, block_len = 0;
  bool source_done = false;
  bool finished = false;
  bool placed = false;  // its start was chosen, on the mixer it came to first
  Clock::time_point asked, came;
  std::uint64_t delay = 0;  // silent output frames before the sound starts

  Voice(SourcePtr s, std::uint32_t out_rate)
      : source(std::move(s)), sink(std::make_shared<SinkState>()),
        in_ch(std::max<std::uint16_t>(source->channels(), 1)), step(step_for(out_rate)), previous(in_ch, 0.0f),
        current(in_ch, 0.0f), block(static_cast<std::size_t>(in_ch) * 1024) {}

  double step_for(std::uint32_t out_rate) const {
    return static_cast<double>(std::max<std::uint32_t>(source->sample_rate(), 1)) /
           std::max<std::uint32_t>(out_rate, 1);
  }

  bool next_frame() {
    if (block_pos + in_ch > block_len) {
      if (source_done) return false;
      block_len = source->read(block.data(), block.size());
      block_len -= block_len % in_ch;
      block_pos = 0;
      if (block_len < block.size()) source_done = true;
      if (block_len == 0) return false;
    }
    std::swap(previous, current);
    std::memcpy(current.data(), block.data() + block_pos, in_ch * sizeof(float));
    block_pos += in_ch;
    return true;
  }

  // Adds this voice into `out`; marks it finished when its sound ends.
  void mix(float* out, std::size_t frames, std::uint16_t out_ch) {
    std::size_t from = static_cast<std::size_t>(std::min<std::uint64_t>(delay, frames));
    delay -= from;
    for (std::size_t f = from; f < frames; ++f) {
      while (position >= 1.0) {
        if (!next_frame()) {
          finished = true;
          return;
        }
        position -= 1.0;
      }
      float t = static_cast<float>(position);
      float* o = out + f * out_ch;
      if (in_ch == 1) {
        float v = previous[0] + (current[0] - previous[0]) * t;
        for (std::uint16_t c = 0; c < out_ch; ++c) o[c] += v;
      } else if (out_ch == 1) {
        float sum = 0;
        for (std::uint16_t c = 0; c < in_ch; ++c) sum += previous[c] + (current[c] - previous[c]) * t;
        o[0] += sum / in_ch;
      } else {
        for (std::uint16_t c = 0; c < out_ch; ++c) {
          std::uint16_t k = static_cast<std::uint16_t>(c % in_ch);
          o[c] += previous[k] + (current[k] - previous[k]) * t;
        }
      }
      position += step;
    }
  }
};

Mixer::Mixer(std::uint16_t channels, std::uint32_t rate)
    : channels_(std::max<std::uint16_t>(channels, 1)), rate_(rate) {
  active_.reserve(64);
}

Mixer::~Mixer() = default;

std::shared_ptr<SinkState> Mixer::add(SourcePtr source, Clock::time_point asked) {
  auto v = std::make_unique<Voice>(std::move(source), rate_);
  v->asked = asked;
  v->came = Clock::now();
  auto sink = v->sink;
  std::lock_guard g(pending_mu_);
  pending_.push_back(std::move(v));
  return sink;
}

void Mixer::render(float* out, std::size_t frames) {
  std::memset(out, 0, frames * channels_ * sizeof(float));
  {
    std::unique_lock g(pending_mu_, std::try_to_lock);
    if (g.owns_lock()) {
      for (auto& v : adopted_) active_.push_back(std::move(v));
      adopted_.clear();
      for (auto& v : pending_) {
        place(*v);
        active_.push_back(std::move(v));
      }
      pending_.clear();
    }
  }
  for (auto& v : active_) {
    if (!v->sink->stop.load(std::memory_order_acquire)) v->mix(out, frames, channels_);
    if (v->finished || v->sink->stop.load(std::memory_order_acquire)) {
      v->sink->queued.store(0, std::memory_order_release);
      v.reset();
    }
  }
  std::erase(active_, nullptr);
  rendered_ += frames;
  last_render_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
}

void Mixer::carry_to(Mixer& next) {
  Voices voices = std::move(active_);
  active_.clear();
  {
    std::lock_guard g(pending_mu_);
    for (auto* from : {&adopted_, &pending_})
      for (auto& v : *from) voices.push_back(std::move(v));
    adopted_.clear();
    pending_.clear();
  }
  std::lock_guard g(next.pending_mu_);
  for (auto& v : voices) {
    v->step = v->step_for(next.rate_);  // the new stream may run at another rate
    (v->placed ? next.adopted_ : next.pending_).push_back(std::move(v));
  }
}

void Mixer::place(Voice& v) {
  // With nothing sounding there is nothing to keep apart from: the output may have rested
  // (paused, or run ahead of real time) since the last sound started.
  if (active_.empty()) last_start_.reset();
  std::uint64_t start = rendered_;
  // Only a sound that waited keeps its distance: one asked while the output ran would otherwise
  // inherit the lateness of the waiting ones before it. Sounds that waited may come out of the
  // order they were asked in (each play answers on its own thread): each then starts as far after
  // the last to start as it was asked from it, before or after, so none starts with another.
  const bool waited = v.came - v.asked >= kOnTime;
  if (last_start_ && waited && v.asked < last_start_->came) {
    auto gap = std::min<Clock::duration>(
        v.asked > last_start_->asked ? v.asked - last_start_->asked : last_start_->asked - v.asked, kMaxStagger);
    auto gap_frames = static_cast<std::uint64_t>(std::chrono::duration<double>(gap).count() * rate_);
    start = std::max(start, last_start_->frame + gap_frames);
  }
  // Sounds asked a moment apart (a play's answer on a busy machine) start together, as they
  // would have anyway.
  if (start - rendered_ < static_cast<std::uint64_t>(rate_) * kMinStagger.count() / 1000) start = rendered_;
  v.delay = start - rendered_;
  v.placed = true;
  if (!last_start_ || start >= last_start_->frame) last_start_ = Start{v.asked, v.came, start};
}

}  // namespace qb::audio
