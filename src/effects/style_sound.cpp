#include <fmt/format.h>

#include <cmath>
#include <numbers>
#include <system_error>

#include "audio/synth.hpp"
#include "audio/wav.hpp"
#include "effects/effects.hpp"

namespace qb::effects {
namespace {

constexpr float kRate = 44100.0f;
constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

// A bell-like tone with its octave: a 4 ms attack, then an exponential decay to the buffer's end.
void chime(std::vector<float>& buf, std::size_t start, float freq, float amplitude, float decay) {
  for (std::size_t n = start; n < buf.size(); ++n) {
    float t = static_cast<float>(n - start) / kRate;
    float attack = std::min(t / 0.004f, 1.0f);
    float wave = std::sin(kTwoPi * freq * t) + 0.3f * std::sin(kTwoPi * 2.0f * freq * t);
    buf[n] += attack * std::exp(-decay * t) * amplitude * wave / 1.3f;
  }
}

std::vector<float> banner() {
  std::vector<float> buf(30'870, 0.0f);
  chime(buf, 0, 1568.0f, 0.6f, 5.0f);
  chime(buf, 3969, 2093.0f, 0.6f, 5.0f);
  return buf;
}

std::vector<float> rainbow() {
  std::vector<float> buf(48'510, 0.0f);
  chime(buf, 0, 523.25f, 0.35f, 2.5f);
  chime(buf, 3528, 659.25f, 0.35f, 2.5f);
  chime(buf, 7056, 783.99f, 0.35f, 2.5f);
  chime(buf, 10'584, 1046.5f, 0.35f, 2.5f);
  return buf;
}

// Seven key clicks of fading noise from one fixed generator (so every run writes the same file),
// then the carriage bell.
std::vector<float> typewriter() {
  std::vector<float> buf(39'690, 0.0f);
  constexpr std::size_t kClickStarts[] = {0, 3969, 8820, 11'907, 15'876, 20'727, 23'814};
  constexpr std::size_t kClickLen = 529;
  std::uint32_t state = 305'419'896u;
  for (std::size_t start : kClickStarts) {
    for (std::size_t i = 0; i < kClickLen; ++i) {
      state = state * 1'664'525u + 1'013'904'223u;
      float noise = static_cast<float>(state >> 9) * (1.0f / 8'388'608.0f) * 2.0f - 1.0f;
      buf[start + i] += noise * (1.0f - static_cast<float>(i) / static_cast<float>(kClickLen)) * 0.5f;
    }
  }
  chime(buf, 29'988, 2637.0f, 0.25f, 8.0f);
  return buf;
}

}  // namespace

std::string style_sound_file(std::string_view style) {
  return fmt::format("trune-fx-{}.wav", effect_style_name(style));
}

std::vector<float> synth_style_sound(std::string_view style) {
  auto name = effect_style_name(style);
  if (name == "rainbow") return rainbow();
  if (name == "typewriter") return typewriter();
  if (name == "shout") return audio::synth_shout_chord(0, audio::kShoutSamples);
  if (name == "neon") return audio::synth_neon_buzz(0, audio::kNeonSamples);
  return banner();
}

Result<StyleSound> ensure_style_sound(const std::filesystem::path& media_dir, std::string_view style) {
  std::string name = style_sound_file(style);
  // A file shorter than its header, or not a mono 16-bit WAV, is rebuilt rather than trusted:
  // its sample count would otherwise give a nonsense hold time.
  auto samples = audio::ensure_wav(media_dir / name, [&] { return audio::to_pcm16(synth_style_sound(style)); });
  if (!samples) return std::unexpected(samples.error());
  return StyleSound{name, static_cast<std::uint32_t>(std::uint64_t{*samples} * 1000 / audio::kWavRate)};
}

}  // namespace qb::effects
