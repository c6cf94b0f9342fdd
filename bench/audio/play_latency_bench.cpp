// Time from a Play command to the first sound reaching a null sink, for the first play after a
// start and for the plays after it, on a private PulseAudio daemon and on PipeWire's PulseAudio
// server. Each start is a fresh server with its sink's monitor captured (as a streaming program
// does), then a fresh device layer and audio thread (the app starting) and its first play a
// second later. "lazy" opens the device's stream at the first play, "ahead" opens it at start
// as the app does. The baseline is the output buffer the stream asks for (the floor: a new
// sound queues behind the silence already buffered). The monitor is captured with a 10 ms
// fragment size and each capture callback is time-stamped, so a sample's arrival time is known
// to a few ms. Each first play is split into the steps it waits for.
//
//   bench_audio [starts] [plays]   per server and way: each start's first play, the medians of
//                                  first and later plays and their ratios to the buffer latency.
//   bench_audio idle [seconds]     per server: the app idling with its stream opened ahead and
//                                  nothing played (the monitor on), its stream held running as
//                                  it once was and let rest as now: the CPU of the app's sound
//                                  part and of the sound server, the sink's state, and the first
//                                  play after the idle period.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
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
double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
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
  std::size_t size() {
    std::lock_guard g(mu);
    return samples.size();
  }
  // When sample `index` was captured: the earliest arrival minus what followed it, over the
  // callbacks near `around` (so a dropped fragment long ago does not skew the clock).
  Clock::time_point time_of(double index, Clock::time_point around) {
    auto best = Clock::time_point::max();
    for (auto& [t, n] : arrivals)
      if (t > around - std::chrono::seconds(3) && t < around + std::chrono::seconds(3))
        best = std::min(best, t - seconds((static_cast<double>(n) - index) / kRate));
    return best;
  }
  // The arrival of the first sample above the noise after `from`, waited for up to 3 s.
  std::optional<Clock::time_point> first_sound(std::size_t from, Clock::time_point around) {
    for (int i = 0; i < 300; ++i) {
      {
        std::lock_guard g(mu);
        auto it = std::find_if(samples.begin() + static_cast<std::ptrdiff_t>(from), samples.end(),
                               [](float v) { return std::fabs(v) > 0.05f; });
        if (it != samples.end()) return time_of(static_cast<double>(it - samples.begin()), around);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }
};

// The sink's monitor captured by a program of its own, as a streaming app captures it; nullptr
// when it cannot be started. `layer` must outlive the stream.
std::unique_ptr<audio::Stream> capture_monitor(audio::DeviceLayer& layer, Capture& cap) {
  audio::DeviceInfo monitor;
  monitor.id = "bench_out.monitor";
  monitor.name = "Monitor of Bench_Out";
  monitor.input = true;
  auto in = layer.open_input(
      monitor, audio::make_format(48000, 1, audio::SampleFormat::f32),
      [&cap](const void* p, std::size_t n) { cap.add(static_cast<const float*>(p), n); }, nullptr);
  if (!in || !(*in)->start()) return nullptr;
  return std::move(*in);
}

// The steps a first play waits for, time-stamped around the real layer.
struct Steps {
  std::mutex mu;
  Clock::time_point opened{}, first_buffer{};
};

class TimedLayer final : public audio::DeviceLayer {
 public:
  TimedLayer(std::shared_ptr<audio::DeviceLayer> real, std::shared_ptr<Steps> steps)
      : real_(std::move(real)), steps_(std::move(steps)) {}
  Result<std::vector<audio::DeviceInfo>> devices() override { return real_->devices(); }
  std::optional<audio::DeviceInfo> default_device(audio::Direction d) override { return real_->default_device(d); }
  Result<std::unique_ptr<audio::Stream>> open_output(const audio::DeviceInfo& device, const audio::StreamFormat& format,
                                                     audio::RenderFn render, audio::StreamErrorFn on_error) override {
    auto steps = steps_;
    auto timed = [steps, render = std::move(render)](void* data, std::size_t n) {
      render(data, n);
      std::lock_guard g(steps->mu);
      if (steps->first_buffer == Clock::time_point{}) steps->first_buffer = Clock::now();
    };
    auto s = real_->open_output(device, format, std::move(timed), std::move(on_error));
    mark(steps_->opened);
    return s;
  }
  Result<std::unique_ptr<audio::Stream>> open_input(const audio::DeviceInfo& device, const audio::StreamFormat& format,
                                                    audio::CaptureFn capture, audio::StreamErrorFn on_error) override {
    return real_->open_input(device, format, std::move(capture), std::move(on_error));
  }

 private:
  void mark(Clock::time_point& at) {
    std::lock_guard g(steps_->mu);
    if (at == Clock::time_point{}) at = Clock::now();
  }
  std::shared_ptr<audio::DeviceLayer> real_;
  std::shared_ptr<Steps> steps_;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct Figures {
  std::vector<double> first, later;
};

// One start on a fresh server: the sink idles (a null sink nobody listens to renders in 2 s
// blocks), the app starts, and a few seconds later the monitor is captured and the first play
// and `plays` more are timed. A sink takes a new client's latency only at the end of the block
// it is in: whichever low-latency client comes first, the app's stream or the capture, waits
// for that, and so does the first play of an app that opens its stream only then.
bool one_start(const std::string& kind, bool ahead, int plays, const std::filesystem::path& wav, Figures& out) {
  testing::PulseServer pulse;
  if (!pulse.ok() || !pulse.load_null_sink("bench_out", "Bench_Out", 2, 48000)) {
    std::printf("%s: %s\n", kind.c_str(), pulse.error().c_str());
    return false;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(2200));

  auto steps = std::make_shared<Steps>();
  auto start = Clock::now();
  auto tx = audio::spawn_audio_thread({std::make_shared<TimedLayer>(audio::make_pulse_layer(), steps)});
  if (ahead) audio::send_prepare(tx, {"Bench_Out"});
  std::this_thread::sleep_for(std::chrono::seconds(3));  // the streamer's first click comes later

  auto capture_layer = audio::make_pulse_layer();
  Capture cap;
  auto in = capture_monitor(*capture_layer, cap);
  if (!in) {
    std::printf("%s: cannot capture the monitor\n", kind.c_str());
    return false;
  }
  // No waiting for its first samples: they come when the sink ends the block it is in.
  for (int i = 0; i <= plays; ++i) {
    std::size_t from = cap.size();
    auto t0 = Clock::now();
    audio::PlayRequest r;
    r.path = wav;
    r.device = "Bench_Out";
    if (auto st = audio::play_on_audio_thread(tx, std::move(r)); !st) {
      std::printf("%s: %s\n", kind.c_str(), st.error().display().c_str());
      return false;
    }
    auto heard = cap.first_sound(from, t0);
    if (!heard) {
      std::printf("%s: play %d was not heard\n", kind.c_str(), i + 1);
      continue;
    }
    double ms = ms_between(t0, *heard);
    if (i == 0) {
      out.first.push_back(ms);
      std::lock_guard g(steps->mu);
      const auto since = [&](Clock::time_point at) { return at == Clock::time_point{} ? -1.0 : ms_between(t0, at); };
      std::printf(
          "%s, %s: first play %.1f ms (stream open %.1f ms, first buffer %.1f ms after the play; the app "
          "started %.0f ms before it)\n",
          kind.c_str(), ahead ? "ahead" : "lazy", ms, since(steps->opened), since(steps->first_buffer),
          ms_between(start, t0));
    } else {
      out.later.push_back(ms);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the tone ends; silence between plays
  }
  return true;
}

// One server: `starts` fresh starts each way.
bool run(const char* server, int starts, int plays, const std::filesystem::path& wav) {
  if (server[0]) ::setenv("QB_TEST_SOUND_SERVER", server, 1);
  else ::unsetenv("QB_TEST_SOUND_SERVER");
  const std::string kind = testing::PulseServer::kind();
  if (!testing::PulseServer::available()) {
    std::printf("%s: not installed; skipped\n", kind.c_str());
    return true;
  }
  bool ok = true;
  for (bool ahead : {false, true}) {
    Figures f;
    for (int s = 0; s < starts; ++s) ok = one_start(kind, ahead, plays, wav, f) && ok;
    const double floor_ms = audio::kOutputBufferMs;
    const char* way = ahead ? "ahead" : "lazy";
    std::printf("%s, %s: first play after start: median %.1f ms (max %.1f) over %zu starts; ratio %.2f\n", kind.c_str(),
                way, median(f.first), f.first.empty() ? 0 : *std::max_element(f.first.begin(), f.first.end()),
                f.first.size(), median(f.first) / floor_ms);
    std::printf("%s, %s: later plays: median %.1f ms (max %.1f) over %zu plays; ratio %.2f\n", kind.c_str(), way,
                median(f.later), f.later.empty() ? 0 : *std::max_element(f.later.begin(), f.later.end()),
                f.later.size(), median(f.later) / floor_ms);
    ok = ok && !f.first.empty() && !f.later.empty();
  }
  std::printf("%s: baseline: the output buffer of %d ms (target: both ratios <= 2 the way the app opens)\n",
              kind.c_str(), audio::kOutputBufferMs);
  return ok;
}

// User and system CPU seconds a process has used so far.
double cpu_seconds(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto at = text.rfind(')');  // the name may hold spaces
  if (at == std::string::npos) return 0;
  std::istringstream rest(text.substr(at + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::atof(field.c_str());
    if (i == 15) stime = std::atof(field.c_str());
  }
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double server_cpu(const testing::PulseServer& pulse) {
  double sum = 0;
  for (pid_t p : pulse.pids()) sum += cpu_seconds(p);
  return sum;
}

// The app idles `idle_s` seconds with its stream opened ahead; the CPU over its second half,
// the sink's state at its end, then the first play's latency.
bool idle_run(const std::string& kind, bool rests, int idle_s, const std::filesystem::path& wav) {
  testing::PulseServer pulse;
  if (!pulse.ok() || !pulse.load_null_sink("bench_out", "Bench_Out", 2, 48000) ||
      !pulse.set_default_sink("bench_out")) {
    std::printf("%s: %s\n", kind.c_str(), pulse.error().c_str());
    return false;
  }
  // PulseAudio suspends an idle sink only with this module, as desktops load it; WirePlumber's
  // suspend-node does it on PipeWire.
  if (!testing::PulseServer::on_pipewire()) (void)pulse.pactl("load-module module-suspend-on-idle timeout=5");
  audio::AudioThreadOptions opt{audio::make_pulse_layer()};
  if (!rests) opt.idle_after = std::chrono::hours(24);
  auto tx = audio::spawn_audio_thread(opt);
  audio::send_prepare(tx, {"Bench_Out"});
  std::this_thread::sleep_for(std::chrono::seconds(idle_s / 2));
  const double app0 = cpu_seconds(getpid()), srv0 = server_cpu(pulse);
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(idle_s - idle_s / 2));
  const double secs = ms_between(t0, Clock::now()) / 1000;
  const double app = (cpu_seconds(getpid()) - app0) / secs * 100, srv = (server_cpu(pulse) - srv0) / secs * 100;
  const std::string state = pulse.sink_state("bench_out");

  auto capture_layer = audio::make_pulse_layer();
  Capture cap;
  auto in = capture_monitor(*capture_layer, cap);
  if (!in) return false;
  auto t1 = Clock::now();
  audio::PlayRequest r;
  r.path = wav;
  r.device = "Bench_Out";
  if (auto st = audio::play_on_audio_thread(tx, std::move(r)); !st) return false;
  auto heard = cap.first_sound(0, t1);
  std::printf(
      "%s, stream %s: idle %d s: app CPU %.2f %%, sound server CPU %.2f %%, sink %s; first play after it "
      "%.1f ms\n",
      kind.c_str(), rests ? "let rest" : "held running", idle_s, app, srv, state.c_str(),
      heard ? ms_between(t1, *heard) : -1.0);
  return heard.has_value();
}

bool idle(int idle_s, const std::filesystem::path& wav) {
  bool ok = true;
  for (const char* server : {"", "pipewire"}) {
    if (server[0]) ::setenv("QB_TEST_SOUND_SERVER", server, 1);
    else ::unsetenv("QB_TEST_SOUND_SERVER");
    if (!testing::PulseServer::available()) continue;
    for (bool rests : {false, true}) ok = idle_run(testing::PulseServer::kind(), rests, idle_s, wav) && ok;
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const bool idle_mode = argc > 1 && std::string(argv[1]) == "idle";
  int starts = argc > 1 && !idle_mode ? std::atoi(argv[1]) : 5;
  int plays = argc > 2 ? std::atoi(argv[2]) : 4;
  testing::TempDir dir("qb-bench-audio");
  std::vector<float> tone(48000 / 5);
  for (std::size_t i = 0; i < tone.size(); ++i)
    tone[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 1000 * static_cast<double>(i) / 44100.0));
  auto wav = dir / "tone.wav";
  std::string bytes = audio::encode_wav_mono16(audio::to_pcm16(tone));
  std::ofstream(wav, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (idle_mode) return idle(argc > 2 ? std::atoi(argv[2]) : 30, wav) ? 0 : 1;
  bool ok = run("", starts, plays, wav);
  ok = run("pipewire", starts, plays, wav) && ok;
  return ok ? 0 : 1;
}
