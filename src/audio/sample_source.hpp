#pragma once
// A sound as the mixer pulls it: interleaved 32-bit float samples at a fixed channel count and
// rate for the whole sound.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "error/error.hpp"

namespace qb::audio {

class SampleSource {
 public:
  virtual ~SampleSource() = default;
  // Fills up to `n` interleaved samples; fewer only at the end of the sound.
  virtual std::size_t read(float* out, std::size_t n) = 0;
  virtual std::uint16_t channels() const = 0;
  virtual std::uint32_t sample_rate() const = 0;
  virtual std::optional<std::chrono::microseconds> total_duration() const = 0;
  virtual Status try_seek(std::chrono::microseconds position) = 0;
};

using SourcePtr = std::unique_ptr<SampleSource>;

}  // namespace qb::audio
