/*
 * Computes two effect sounds one sample at a time. Each sample depends only on its index, so
 * ranges made separately join without a seam, and indices past the end of the release give
 * silence.
 */
#include "audio/synth.hpp"

#include <algorithm>
#include <cmath>

namespace qb::audio {
namespace {

float time_of(std::uint32_t n) { return static_cast<float>(n) / 44100.0f; }

// Averages a sine with the square wave of its sign, which adds the brassy edge yet stays within
// -1..+1: a sine of 0.5 gives 0.75.
float partial(float factor, float t) {
  float s = std::sin(factor * t);
  float sign = std::isnan(s) ? s : (std::signbit(s) ? -1.0f : 1.0f);
  return 0.5f * s + 0.5f * sign;
}

}  // namespace

std::vector<float> synth_neon_buzz(std::uint32_t from, std::uint32_t to) {
  std::vector<float> out;
  if (to <= from) return out;
  out.reserve(to - from);
  for (std::uint32_t n = from; n < to; ++n) {
    float t = time_of(n);
    float tone = 0.6f * std::sin(753.98224f * t) + 0.3f * std::sin(1507.9645f * t);
    tone = tone + 0.15f * std::sin(2261.9468f * t);
    float attack = std::min(t / 0.08f, 1.0f);
    float release = std::clamp((1.4f - t) / 0.3f, 0.0f, 1.0f);
    float nine = 9.0f * t;
    // The fraction is the position within one ninth of a second; its first 12 percent, about 13
    // ms, is dimmed to 0.4.
    float f = nine - std::trunc(nine);
    float gate = f < 0.12f ? 0.4f : 1.0f;
    out.push_back(tone * (attack * release) * gate * 0.35f);
  }
  return out;
}

std::vector<float> synth_shout_chord(std::uint32_t from, std::uint32_t to) {
  std::vector<float> out;
  if (to <= from) return out;
  out.reserve(to - from);
  for (std::uint32_t n = from; n < to; ++n) {
    float t = time_of(n);
    float chord = (partial(1463.9822f, t) + partial(1847.2566f, t) + partial(2192.8318f, t)) / 3.0f;
    float attack = std::min(t / 0.02f, 1.0f);
    // Stays 1 until 0.7 s, is 0.5 at 0.75 s and 0 from 0.8 s.
    float release = std::clamp((0.8f - t) / 0.1f, 0.0f, 1.0f);
    out.push_back(chord * (release * attack) * 0.45f);
  }
  return out;
}

}  // namespace qb::audio
