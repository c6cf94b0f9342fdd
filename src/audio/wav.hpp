#pragma once
// Generated sounds: 16-bit mono PCM WAV files at 44,100 Hz with the canonical 44-byte header,
// written once and reused.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "error/error.hpp"

namespace qb::audio {

inline constexpr std::uint32_t kWavRate = 44100;
inline constexpr std::size_t kWavHeaderBytes = 44;

// Floats limited to -1..+1, times 32,767, cut towards zero.
std::vector<std::int16_t> to_pcm16(std::span<const float> samples);
std::string encode_wav_mono16(std::span<const std::int16_t> samples);

// The sample count of a file that is exactly such a WAV; nullopt for a missing, short or
// foreign file.
std::optional<std::uint32_t> wav_mono16_samples(const std::filesystem::path& path);

// Writes through a temporary file of its own in the same folder, then renames it over the
// target, so concurrent writers never mix their bytes; a failed write leaves no temporary file.
// Errors: "writing {}" with the temporary path, or with the target when the rename fails.
Status write_file_atomically(const std::filesystem::path& target, const std::string& bytes);

// Keeps a valid file at `path` as it is; otherwise builds it from `make` (also when the file is
// shorter than its header or not such a WAV). Returns the sample count.
Result<std::uint32_t> ensure_wav(const std::filesystem::path& path,
                                 const std::function<std::vector<std::int16_t>()>& make);

}  // namespace qb::audio
