#pragma once
// Opus audio from a WebM/Matroska file, decoded with libopus at 48 kHz into interleaved floats.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "error/error.hpp"
#include "opus_webm/matroska.hpp"

struct OpusDecoder;

namespace qb::opus_webm {

inline constexpr std::uint32_t kOpusRate = 48000;
// The longest Opus packet: 120 ms at 48 kHz.
inline constexpr std::size_t kMaxFrameSamples = 5760;

class OpusSource {
 public:
  // Fails with "not a WebM/Matroska file", "no Opus audio track",
  // "multichannel Opus is not supported" or "libopus decoder init failed ({})".
  static Result<OpusSource> open(const std::filesystem::path& path);
  static Result<OpusSource> open(std::unique_ptr<Input> input);

  OpusSource(OpusSource&&) noexcept;
  OpusSource& operator=(OpusSource&&) noexcept;
  ~OpusSource();

  // The next interleaved sample, or nullopt at the end of the sound (also after a read error).
  std::optional<float> next();
  // Fills up to `n` samples; fewer only at the end.
  std::size_t read(float* out, std::size_t n);

  std::uint16_t channels() const { return channels_; }
  std::uint32_t sample_rate() const { return kOpusRate; }
  std::optional<std::chrono::microseconds> total_duration() const { return total_duration_; }
  std::uint64_t track_id() const { return track_id_; }
  // RFC 7845 output gain in Q7.8 dB, applied by the decoder.
  std::int16_t output_gain() const { return output_gain_; }

 private:
  OpusSource() = default;
  bool refill();

  std::unique_ptr<MatroskaReader> reader_;
  std::vector<float> buffer_;
  std::optional<std::chrono::microseconds> total_duration_;
  OpusDecoder* decoder_ = nullptr;
  std::uint64_t pre_skip_left_ = 0;
  std::size_t pos_ = 0;
  std::size_t filled_ = 0;
  std::uint64_t track_id_ = 0;
  std::uint16_t channels_ = 0;
  std::int16_t output_gain_ = 0;
  bool ended_ = false;
};

}  // namespace qb::opus_webm
