// The file is read by the plain WAV reader when it can, else through the sample sources; both
// give their levels here, so neither reader calls the other.

#include "audio/probe.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "audio/probe_detail.hpp"
#include "audio/sources.hpp"

namespace qb::audio {
namespace {

// Levels count interleaved samples, so dividing by channels first gives whole frames: 88200
// samples in 2 channels at 44100 Hz are 44100 frames, or 1000 ms. An empty file gives rms 0 and so
// a gain of 0 dB.
SoundProbe finish_probe(const detail::Levels& l) {
  SoundProbe p;
  p.duration_ms =
      static_cast<std::uint32_t>(std::min<std::uint64_t>((l.samples / l.channels) * 1000 / l.rate, 4'294'967'295u));
  double rms = l.samples ? std::sqrt(l.sum / static_cast<double>(l.samples)) : 0.0;
  p.gain_db = probe_gain_db(rms, l.peak);
  p.cut_off = l.cut_off;
  return p;
}

}  // namespace

// The smaller of two gains wins: rms 0.1 asks for +4 dB, a peak of 0.9 allows about -0.08 dB, so
// the result is -0.08. Only the RMS figure is clamped. Silence, or a NaN rms, gives 0.
float probe_gain_db(double rms, float peak) {
  if (!(peak > 0) || !(rms > 0)) return 0.0f;
  float by_rms = std::clamp(static_cast<float>(-16.0 - 20.0 * std::log10(rms)), -24.0f, 12.0f);
  float by_peak = static_cast<float>(-1.0 - 20.0 * std::log10(peak));
  float m = std::min(by_rms, by_peak);
  return std::isnan(m) ? by_rms : m;
}

Result<SoundProbe> probe_audio_file(const std::filesystem::path& path) {
  if (auto wav = detail::measure_plain_wav(path)) return finish_probe(*wav);
  auto src = open_sound_source(path);
  if (!src) return fail(src.error());
  detail::Levels levels;
  // At least 1 each, since finish_probe divides by both.
  levels.channels = std::max<std::uint16_t>((*src)->channels(), 1);
  levels.rate = std::max<std::uint32_t>((*src)->sample_rate(), 1);
  const std::uint64_t cap = levels.channels * levels.rate * 600;
  std::vector<float> buf(8192);
  while (levels.samples < cap) {
    // The last read is trimmed so the total stops exactly at the cap.
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), cap - levels.samples));
    std::size_t got = (*src)->read(buf.data(), want);
    for (std::size_t i = 0; i < got; ++i) levels.add(buf[i]);
    levels.samples += got;
    if (got < want) break;
  }
  return finish_probe(levels);
}

}  // namespace qb::audio
