#pragma once
// The synthesized sounds of the "neon" and "shout" text-effect styles: 44,100 Hz mono, pure
// functions of the sample index.

#include <cstdint>
#include <vector>

namespace qb::audio {

inline constexpr std::uint32_t kNeonSamples = 61'740;   // 1.4 s
inline constexpr std::uint32_t kShoutSamples = 35'280;  // 0.8 s

// A 120 Hz hum with two harmonics, a flicker nine times a second, rising over 80 ms and
// falling over the last 300 ms. Samples for indices [from, to).
std::vector<float> synth_neon_buzz(std::uint32_t from, std::uint32_t to);
// A brassy chord of 233, 294 and 349 Hz, rising over 20 ms and falling over the last 100 ms.
std::vector<float> synth_shout_chord(std::uint32_t from, std::uint32_t to);

}  // namespace qb::audio
