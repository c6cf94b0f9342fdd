/*
 * Makes a WAV file body in memory: a steady half-scale sine, `ms` long, as mono 16-bit samples.
 */
#include "web_fixture.hpp"

#include <cmath>
#include <vector>

#include "audio/wav.hpp"

namespace qb::online::testing {

std::string tone_wav(std::uint32_t ms) {
  std::vector<float> s(audio::kWavRate * ms / 1000);
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<float>(0.5 * std::sin(i * 0.2));
  return audio::encode_wav_mono16(audio::to_pcm16(s));
}

}  // namespace qb::online::testing
