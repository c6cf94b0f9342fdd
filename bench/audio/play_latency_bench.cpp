// Time from a Play command to the first sound reaching a null sink of a private PulseAudio
// daemon, beside the output buffer the stream asks for (the floor: a new sound queues behind
// the silence already buffered). The sink's monitor is captured with a 10 ms fragment size and
// each capture callback is time-stamped, so a sample's arrival time is known to a few ms.
//
//   bench_audio [plays]     prints each play, the median and its ratio to the buffer latency.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/audio_thread.hpp"
#include "audio/wav.hpp"
#include "testing/pulse.hpp"

using namespace qb;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kRate = 48000;

Clock::duration seconds(double s) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

struct Capture {
  std::mutex mu;
  std::vector<float> samples;
  // (arrival time, samples received so far) per callback
  std::vector<std::pair<Clock::time_point, std::size_t>> arrivals;
  void add(const float* p, std::size_t n) {
    auto now = Clock::now();
    std::lock_guard g(mu);
    samples.insert(samples.end(), p, p + n);
    arrivals.emplace_back(now, samples.size());
  }
  // When sample `index` was captured: the earliest arrival minus what followed it, over the
  // callbacks near `around` (so a dropped fragment long ago does not skew the clock).
  Clock::time_point time_of(double index, Clock::time_point around) {
    auto best = Clock::time_point::max();
    for (auto& [t, n] : arrivals)
      if (t > around - std::chrono::seconds(1) && t < around + std::chrono::seconds(1))
        best = std::min(best, t - seconds((static_cast<double>(n) - index) / kRate));
    return best;
  }
};

}  // namespace

int main(int argc, char** argv) {
  int plays = argc > 1 ? std::atoi(argv[1]) : 15;
  if (!testing::PulseServer::available()) {
    std::puts("bench_audio: pulseaudio is not installed; skipped");
    return 0;
  }
  testing::PulseServer pulse;
  if (!pulse.ok() || !pulse.load_null_sink("bench_out", "Bench_Out", 2, 48000)) {
    std::printf("bench_audio: %s\n", pulse.error().c_str());
    return 1;
  }
  testing::TempDir dir("qb-bench-audio");
  std::vector<float> tone(48000 / 5);
  for (std::size_t i = 0; i < tone.size(); ++i)
    tone[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 1000 * i / 44100.0));
  auto wav = dir / "tone.wav";
  std::string bytes = audio::encode_wav_mono16(audio::to_pcm16(tone));
  std::ofstream(wav, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

  auto layer = audio::make_pulse_layer();
  audio::DeviceInfo monitor;
  monitor.id = "bench_out.monitor";
  monitor.name = "Monitor of Bench_Out";
  monitor.input = true;
  Capture cap;
  auto in = layer->open_input(
      monitor, audio::make_format(48000, 1, audio::SampleFormat::f32),
      [&](const void* p, std::size_t n) { cap.add(static_cast<const float*>(p), n); }, nullptr);
  if (!in || !(*in)->start()) {
    std::puts("bench_audio: cannot capture the monitor");
    return 1;
  }
  auto tx = audio::spawn_audio_thread({layer});
  auto play = [&] {
    audio::PlayRequest r;
    r.path = wav;
    r.device = "Bench_Out";
    return audio::play_on_audio_thread(tx, std::move(r));
  };
  for (int i = 0; i < 5; ++i) {  // opens the stream and lets the capture settle; not measured
    if (!play()) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }

  std::vector<double> ms;
  for (int i = 0; i < plays; ++i) {
    std::size_t from;
    {
      std::lock_guard g(cap.mu);
      from = cap.samples.size();
    }
    auto t0 = Clock::now();
    if (!play()) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::lock_guard g(cap.mu);
    auto it = std::find_if(cap.samples.begin() + static_cast<std::ptrdiff_t>(from), cap.samples.end(),
                           [](float v) { return std::fabs(v) > 0.05f; });
    if (it == cap.samples.end()) continue;
    double index = static_cast<double>(it - cap.samples.begin());
    auto arrived = cap.time_of(index, t0);
    double latency = std::chrono::duration<double, std::milli>(arrived - t0).count();
    ms.push_back(latency);
    std::printf("play %2d: %.1f ms\n", i + 1, latency);
  }
  if (ms.empty()) {
    std::puts("bench_audio: nothing was heard");
    return 1;
  }
  std::sort(ms.begin(), ms.end());
  double median = ms[ms.size() / 2];
  double floor_ms = audio::kOutputBufferMs;
  std::printf("play to first sound: median %.1f ms (min %.1f, max %.1f) over %zu plays\n", median, ms.front(),
              ms.back(), ms.size());
  std::printf("baseline: the output buffer of %.0f ms; ratio %.2f (target <= 2)\n", floor_ms, median / floor_ms);
  return 0;
}
