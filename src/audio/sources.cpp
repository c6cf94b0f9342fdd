/*
 * Turns a sound file into a source that gives samples on demand, and trims that source for play.
 * Opening tries the general decoder and then the Opus reader, so callers see one interface
 * whichever accepted the file. Preparing reads away the start, then wraps the source in one that
 * counts down the samples left and scales them.
 */
#include "audio/sources.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "opus_webm/opus_source.hpp"

namespace qb::audio {
namespace {

class OpusSampleSource final : public SampleSource {
 public:
  explicit OpusSampleSource(opus_webm::OpusSource s) : s_(std::move(s)) {}
  std::size_t read(float* out, std::size_t n) override { return s_.read(out, n); }
  std::uint16_t channels() const override { return s_.channels(); }
  std::uint32_t sample_rate() const override { return s_.sample_rate(); }
  std::optional<std::chrono::microseconds> total_duration() const override { return s_.total_duration(); }
  Status try_seek(std::chrono::microseconds) override {
    return fail("seeking is not supported by app_lib::opus_webm::OpusSource");
  }

 private:
  opus_webm::OpusSource s_;
};

class PreparedSource final : public SampleSource {
 public:
  PreparedSource(SourcePtr inner, std::optional<std::uint64_t> remaining, float volume)
      : inner_(std::move(inner)), remaining_(remaining), volume_(volume) {}
  std::size_t read(float* out, std::size_t n) override {
    // The cap is worked out in 64 bits, so the result fits size_t again. Once nothing remains, n
    // becomes 0 and the inner source is not called; the 0 returned reads as the end of the sound.
    if (remaining_) n = static_cast<std::size_t>(std::min<std::uint64_t>(n, *remaining_));
    std::size_t got = n ? inner_->read(out, n) : 0;
    // Takes off what arrived, not what was asked for, so a short read does not use up the
    // allowance.
    if (remaining_) *remaining_ -= got;
    if (volume_ != 1.0f)
      for (std::size_t i = 0; i < got; ++i) out[i] *= volume_;
    return got;
  }
  std::uint16_t channels() const override { return inner_->channels(); }
  std::uint32_t sample_rate() const override { return inner_->sample_rate(); }
  std::optional<std::chrono::microseconds> total_duration() const override { return inner_->total_duration(); }
  Status try_seek(std::chrono::microseconds p) override { return inner_->try_seek(p); }

 private:
  SourcePtr inner_;
  std::optional<std::uint64_t> remaining_;
  float volume_;
};

// Interleaved samples in `ms` milliseconds of the source.
std::uint64_t samples_in(const SampleSource& s, std::uint64_t ms) {
  // Dividing before multiplying by the channels gives whole frames: 5 ms of 44,100 Hz stereo is
  // 220 frames, so 440 samples. An odd 441 would leave left and right swapped.
  return ms * s.sample_rate() / 1000 * std::max<std::uint16_t>(s.channels(), 1);
}

}  // namespace

Result<SourcePtr> open_sound_source(const std::filesystem::path& path) {
  // Opened only to learn the system's error, so a missing or unreadable file is reported as an
  // opening failure and not a decoding one.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error(errno).context(opening(path)));
  ::close(fd);
  auto general = open_ffmpeg_source(path);
  if (general) return general;
  if (auto opus = opus_webm::OpusSource::open(path)) return SourcePtr(new OpusSampleSource(std::move(*opus)));
  return fail(general.error().context("decoding " + path.string()));
}

SourcePtr prepare_source(SourcePtr source, std::uint32_t start_ms, std::optional<std::uint32_t> end_ms, float volume) {
  std::uint64_t skip = samples_in(*source, start_ms);
  std::vector<float> scratch(4096);
  while (skip > 0) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(skip, scratch.size()));
    std::size_t got = source->read(scratch.data(), want);
    skip -= got;
    // A short read means the sound ended before the start point; without this stop, reads of 0
    // would loop forever.
    if (got < want) break;
  }
  std::optional<std::uint64_t> limit;
  // No limit means play to the end, while a limit of 0 means silence. From 1,000 to 1,500 ms at
  // 48,000 Hz stereo it is 48,000 samples. It must be computed before the source is moved away
  // below.
  if (end_ms) limit = *end_ms > start_ms ? samples_in(*source, *end_ms - start_ms) : 0;
  return std::make_unique<PreparedSource>(std::move(source), limit, volume);
}

}  // namespace qb::audio
