// Writes the starter pack's sounds and pictures into a folder. Every file is synthesised here
// from fixed parameters and a fixed random seed, so each build makes the same bytes.
//   make_pack_media <media folder>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "audio/wav.hpp"

namespace {

namespace fs = std::filesystem;
using Samples = std::vector<float>;
constexpr double kRate = qb::audio::kWavRate;
constexpr double kTau = 2 * std::numbers::pi;

// Calls `at` once per sample in ascending time order, starting at t = 0. Generators below rely on
// that order: their lambdas keep phase, filter and noise state between calls, so skipping or
// repeating a sample would change the sound.
Samples make(double seconds, const std::function<double(double)>& at) {
  Samples s(static_cast<std::size_t>(std::lround(seconds * kRate)));
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<float>(at(i / kRate));
  return s;
}

// A fixed-seed generator: the same noise in every build.
struct Noise {
  std::uint32_t state = 0x1234567u;
  double next() {
    // Unsigned overflow wraps modulo 2^32, which the generator depends on; a signed type would
    // make this undefined.
    state = state * 1664525u + 1013904223u;
    // Drops the low 8 bits, scales the remaining 24 to [0, 1), then maps that to [-1, 1).
    return (state >> 8) / double(1 << 24) * 2 - 1;
  }
};

// Phase counts cycles, not radians: 0.25 gives 0.5 and 0.75 gives -0.5.
double saw(double phase) { return 2 * (phase - std::floor(phase + 0.5)); }
// Linear ramps at both ends, zero outside the window. With the default fade, 0.01 s after the
// start gives 0.5. A window shorter than two fades never reaches 1, and fade must not be zero.
double envelope(double t, double start, double end, double fade = 0.02) {
  if (t < start || t > end) return 0;
  return std::min({1.0, (t - start) / fade, (end - t) / fade});
}

// Peaks at 0.8 of full scale whatever the synthesis gave.
Samples normalised(Samples s) {
  float peak = 0;
  for (float v : s) peak = std::max(peak, std::fabs(v));
  // Silent or empty input has no peak; dividing by it would turn silence into NaN.
  if (peak > 0)
    for (float& v : s) v = v / peak * 0.8f;
  return s;
}

Samples air_horn() {
  return make(1.2, [](double t) {
    // The three blasts do not overlap, so the sum of envelopes stays within 1.
    double env = envelope(t, 0.0, 0.25) + envelope(t, 0.35, 0.6) + envelope(t, 0.7, 1.2, 0.05);
    // This factor scales the whole elapsed phase instead of being accumulated, so the pitch swing
    // widens as t grows.
    double wobble = 1 + 0.004 * std::sin(kTau * 6 * t);
    double v = 0;
    for (double f : {233.0, 277.2, 349.2}) v += saw(f * wobble * t);
    return env * v;
  });
}

Samples drum_roll() {
  Noise n;
  double lp = 0;
  return make(2.0, [&](double t) {
    // A new stroke starts every 45 ms and decays to about 2% before the next, while the level
    // climbs from 0.3 towards 0.7.
    double roll = t < 1.75 ? std::exp(-std::fmod(t, 0.045) * 90) * (0.3 + 0.4 * t / 1.75) : 0;
    double hit = t >= 1.75 ? std::exp(-(t - 1.75) * 9) : 0;
    // One-pole low-pass: each sample moves 35% of the way to fresh noise, so `lp` must persist
    // across calls.
    lp += 0.35 * (n.next() - lp);
    return (roll + hit) * lp + hit * 0.6 * std::sin(kTau * 60 * t);
  });
}

Samples sad_trombone() {
  const double notes[] = {293.7, 277.2, 261.6, 246.9};
  double phase = 0, lp = 0;
  return make(2.4, [&](double t) {
    // The clamp holds the last note: t = 1.0 gives note 2, while t = 2.3 would give 5, past the
    // array.
    int k = std::min(3, static_cast<int>(t / 0.45));
    double start = k * 0.45, end = k == 3 ? 2.4 : start + 0.42;
    double f = notes[k] * (k == 3 ? 1 + 0.02 * std::sin(kTau * 5 * (t - start)) : 1);
    // Accumulating phase keeps the waveform continuous when the frequency changes between notes or
    // under vibrato.
    phase += f / kRate;
    lp += 0.2 * (saw(phase) - lp);
    return envelope(t, start, end, 0.03) * lp;
  });
}

Samples ding() {
  return make(1.0, [](double t) {
    double env = std::min(1.0, t / 0.003) * std::exp(-t * 5);
    return env * (std::sin(kTau * 1318.5 * t) + 0.4 * std::sin(kTau * 2637 * t) + 0.15 * std::sin(kTau * 3951 * t));
  });
}

Samples boing() {
  double phase = 0;
  return make(0.8, [&](double t) {
    // The pitch falls from 400 Hz at t = 0 towards 140 Hz, its wobble fading along with it.
    double f = 140 + 260 * std::exp(-t * 4) * (1 + 0.3 * std::sin(kTau * 14 * t));
    phase += f / kRate;
    return std::min(1.0, t / 0.005) * std::exp(-t * 3.5) * std::sin(kTau * phase);
  });
}

Samples applause() {
  Noise n;
  double lp = 0;
  std::vector<double> claps;
  // Gaps run from 11 to 31 ms. The same generator then feeds the filter, so changing this loop
  // also changes the noise heard.
  for (double c = 0.0; c < 2.3; c += 0.011 + 0.02 * (n.next() + 1) / 2) claps.push_back(c);
  std::size_t next = 0;
  double since = 1;
  return make(2.5, [&](double t) {
    if (next < claps.size() && t >= claps[next]) {
      since = 0;
      ++next;
    }
    since += 1 / kRate;
    lp += 0.6 * (n.next() - lp);
    return envelope(t, 0, 2.5, 0.3) * std::exp(-since * 160) * lp;
  });
}

constexpr const char* kHornPicture = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 256 256">
  <path d="M40 110 L150 60 L150 196 L40 146 Z" fill="#f2b705"/>
  <rect x="20" y="104" width="30" height="48" rx="6" fill="#d94f30"/>
  <path d="M150 60 Q190 128 150 196" fill="none" stroke="#d94f30" stroke-width="12"/>
  <path d="M190 90 Q215 128 190 166 M210 70 Q245 128 210 186" fill="none" stroke="#1d1d1b" stroke-width="8" stroke-linecap="round"/>
</svg>
)";

constexpr const char* kSadPicture = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 256 256">
  <circle cx="128" cy="128" r="110" fill="#5b8fd9"/>
  <circle cx="90" cy="105" r="14" fill="#1d1d1b"/>
  <circle cx="166" cy="105" r="14" fill="#1d1d1b"/>
  <path d="M80 190 Q128 140 176 190" fill="none" stroke="#1d1d1b" stroke-width="12" stroke-linecap="round"/>
  <path d="M166 122 Q160 150 170 160 Q180 150 166 122 Z" fill="#bfe3ff"/>
</svg>
)";

bool write(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  // Closing first flushes the buffer, so a late write error is seen by the check below.
  out.close();
  if (!out) std::fprintf(stderr, "make_pack_media: writing %s failed\n", path.c_str());
  return static_cast<bool>(out);
}

// Levels are evened out here, so the generators may exceed full scale freely.
bool write_wav(const fs::path& path, const Samples& s) {
  return write(path, qb::audio::encode_wav_mono16(qb::audio::to_pcm16(normalised(s))));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_pack_media <media folder>\n");
    return 2;
  }
  fs::path dir = argv[1];
  fs::create_directories(dir);
  // The chain stops at the first failed write, leaving later files unwritten.
  bool ok =
      write_wav(dir / "starter-air-horn.wav", air_horn()) && write_wav(dir / "starter-drum-roll.wav", drum_roll()) &&
      write_wav(dir / "starter-sad-trombone.wav", sad_trombone()) && write_wav(dir / "starter-ding.wav", ding()) &&
      write_wav(dir / "starter-boing.wav", boing()) && write_wav(dir / "starter-applause.wav", applause()) &&
      write(dir / "starter-air-horn.svg", kHornPicture) && write(dir / "starter-sad-face.svg", kSadPicture);
  return ok ? 0 : 1;
}
