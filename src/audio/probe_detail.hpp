#pragma once
// The pieces of `probe_audio_file` shared by its two readers. Not for other modules.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "audio/sources.hpp"

namespace qb::audio::detail {

// The probe of `n` interleaved samples of `channels` at `rate` with their sum of squares and peak.
SoundProbe finish_probe(std::uint64_t n, std::uint64_t channels, std::uint64_t rate, double sum, float peak);

// The probe of a plain PCM or float WAV read from its own bytes, the same figures the general
// decoder gives; nullopt for any file it does not read that way (the decoder's then).
std::optional<SoundProbe> probe_plain_wav(const std::filesystem::path& path);

}  // namespace qb::audio::detail
