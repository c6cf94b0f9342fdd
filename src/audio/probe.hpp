#pragma once
// Measuring sound files: their length and the gain that levels them.

#include <cstdint>
#include <filesystem>

#include "error/error.hpp"

namespace qb::audio {

struct SoundProbe {
  float gain_db = 0;
  std::uint32_t duration_ms = 0;
  // The file ends before the sound it declares does (a WAV cut off in copying or downloading):
  // the figures are of what is there.
  bool cut_off = false;
};

// Reads at most 600 s: the duration and the gain that brings the RMS level to -16 dBFS
// (within -24..+12 dB) without lifting the peak above -1 dBFS.
Result<SoundProbe> probe_audio_file(const std::filesystem::path& path);
// The gain rule alone, for measured levels.
float probe_gain_db(double rms, float peak);

}  // namespace qb::audio
