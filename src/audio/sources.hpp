#pragma once
// Opening sound files as sample sources, and measuring them.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "audio/sample_source.hpp"
#include "error/error.hpp"

namespace qb::audio {

// The general decoder first (MP3, AAC, ALAC, FLAC, Vorbis, PCM and ADPCM in Ogg, MP4,
// Matroska/WebM, WAV and CAF), then the own Opus-in-WebM reader. Errors: "opening {}" with the
// system error, or "decoding {}" with the general decoder's error.
Result<SourcePtr> open_sound_source(const std::filesystem::path& path);

// The general decoder alone; refuses Opus and files without an audio stream.
Result<SourcePtr> open_ffmpeg_source(const std::filesystem::path& path);

// Skips `start_ms` now (by reading), plays at most `end_ms - start_ms` after it (0 when
// end_ms <= start_ms), and multiplies every sample by `volume`.
SourcePtr prepare_source(SourcePtr source, std::uint32_t start_ms, std::optional<std::uint32_t> end_ms, float volume);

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
