#pragma once
// Opening sound files as sample sources (audio/probe.hpp measures them).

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

}  // namespace qb::audio
