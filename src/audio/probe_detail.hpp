#pragma once
// What `probe_audio_file`'s two readers measure, in one form. Not for other modules.

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace qb::audio::detail {

// The sum of squares and the peak of interleaved samples, as both readers gather them.
struct Levels {
  std::uint64_t samples = 0;
  std::uint64_t channels = 1;
  std::uint64_t rate = 1;
  double sum = 0;
  float peak = 0;
  // The file ends before the sound it declares does.
  bool cut_off = false;

  void add(float x) {
    sum += static_cast<double>(x) * x;
    float a = std::fabs(x);
    if (a > peak) peak = a;  // NaN compares false and leaves the peak alone
  }
};

// The levels of a plain PCM or float WAV read from its own bytes, the same figures the general
// decoder gives; nullopt for any file it does not read that way (the decoder's then).
std::optional<Levels> measure_plain_wav(const std::filesystem::path& path);

}  // namespace qb::audio::detail
