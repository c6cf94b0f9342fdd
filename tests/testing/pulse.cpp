#include "testing/pulse.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <numbers>

#include "testing/process.hpp"
#include "testing/time_scale.hpp"

namespace qb::testing {
namespace {}  // namespace

double tone_amplitude(const std::vector<float>& x, double rate, double freq) {
  double w = 2 * std::numbers::pi * freq / rate, c = 2 * std::cos(w), s1 = 0, s2 = 0;
  for (float v : x) {
    double s = v + c * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  double power = s1 * s1 + s2 * s2 - c * s1 * s2;
  return x.empty() ? 0 : 2 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(x.size());
}

double rms(const std::vector<float>& x) {
  double sum = 0;
  for (float v : x) sum += double(v) * v;
  return x.empty() ? 0 : std::sqrt(sum / double(x.size()));
}

double tone_level(const std::vector<float>& x, double rate, double freq) {
  std::size_t w = static_cast<std::size_t>(rate / 50);
  std::vector<double> levels;
  for (std::size_t at = 0; at + w <= x.size(); at += w) {
    std::vector<float> win(x.begin() + static_cast<std::ptrdiff_t>(at),
                           x.begin() + static_cast<std::ptrdiff_t>(at + w));
    if (rms(win) < 0.01) continue;
    levels.push_back(tone_amplitude(win, rate, freq));
  }
  if (levels.empty()) return 0;
  std::nth_element(levels.begin(), levels.begin() + static_cast<std::ptrdiff_t>(levels.size() / 2), levels.end());
  return levels[levels.size() / 2];
}

double tone_peak(const std::vector<float>& x, double rate, double freq) {
  std::size_t w = static_cast<std::size_t>(rate / 50);
  double peak = 0;
  for (std::size_t at = 0; at + w <= x.size(); at += w) {
    std::vector<float> win(x.begin() + static_cast<std::ptrdiff_t>(at),
                           x.begin() + static_cast<std::ptrdiff_t>(at + w));
    peak = std::max(peak, tone_amplitude(win, rate, freq));
  }
  return peak;
}

double sounding_ms(const std::vector<float>& x, double rate) {
  std::size_t w = static_cast<std::size_t>(rate / 50);
  double ms = 0;
  for (std::size_t at = 0; at + w <= x.size(); at += w) {
    std::vector<float> win(x.begin() + static_cast<std::ptrdiff_t>(at),
                           x.begin() + static_cast<std::ptrdiff_t>(at + w));
    if (rms(win) >= 0.01) ms += 20;
  }
  return ms;
}

struct Recording::Shared {
  mutable std::mutex mu;
  std::vector<float> samples;
};

Recording::Recording(const std::string& server, const std::string& source) : shared_(std::make_shared<Shared>()) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;  // no other child may hold the write end open
  pid_ = spawn({"parec", "--server=" + server, "-d", source, "--format=float32le", "--rate=48000", "--channels=1",
                "--raw", "--latency-msec=10"},
               {}, fds[1]);
  ::close(fds[1]);
  fd_ = fds[0];
  reader_ = std::thread([fd = fd_, sh = shared_] {
    char buf[4096];
    std::string carry;
    while (true) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      carry.append(buf, static_cast<std::size_t>(n));
      std::size_t whole = carry.size() / 4 * 4;
      std::lock_guard g(sh->mu);
      std::size_t at = sh->samples.size();
      sh->samples.resize(at + whole / 4);
      std::memcpy(sh->samples.data() + at, carry.data(), whole);
      carry.erase(0, whole);
    }
  });
}

Recording::~Recording() { stop(); }

std::vector<float> Recording::stop() {
  if (pid_ > 0) {
    stop_pid(pid_);
    pid_ = -1;
  }
  if (reader_.joinable()) reader_.join();
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  return so_far();
}

std::vector<float> Recording::so_far() const {
  std::lock_guard g(shared_->mu);
  return shared_->samples;
}

bool Recording::wait_started() const {
  auto deadline = std::chrono::steady_clock::now() + scaled(std::chrono::seconds(5));
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard g(shared_->mu);
      if (!shared_->samples.empty()) return true;
    }
    usleep(5'000);
  }
  return false;
}

bool PulseServer::available() { return on_path("pulseaudio") && on_path("pactl") && on_path("parec"); }

PulseServer::PulseServer() {
  auto home = dir_.path() / "home";
  auto run = dir_.path() / "run";
  std::filesystem::create_directories(home);
  std::filesystem::create_directories(run);
  ::chmod(run.c_str(), 0700);
  auto socket = dir_.path() / "native";
  address_ = "unix:" + socket.string();
  pid_ = spawn(
      {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no",
       "--disable-shm=yes", "--load=module-native-protocol-unix socket=" + socket.string() + " auth-anonymous=1"},
      {"HOME=" + home.string(), "XDG_RUNTIME_DIR=" + run.string(), "XDG_CONFIG_HOME=" + (home / ".config").string()},
      -1);
  if (pid_ <= 0) {
    error_ = "cannot start pulseaudio";
    return;
  }
  env_.emplace("PULSE_SERVER", address_);
  for (int i = 0; i < 500; ++i) {
    if (std::filesystem::exists(socket) && pactl("info")) return;
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) break;
    usleep(10'000);
  }
  error_ = "pulseaudio did not come up";
  stop_pid(pid_);
  pid_ = -1;
}

PulseServer::~PulseServer() {
  env_.reset();
  stop_pid(pid_);
}

std::optional<std::string> PulseServer::pactl(const std::string& args) const {
  std::string cmd = "pactl --server=" + address_ + " " + args + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  char buf[512];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  int rc = pclose(p);
  if (rc != 0) return std::nullopt;
  return out;
}

std::optional<int> PulseServer::load_null_sink(const std::string& name, const std::string& description, int channels,
                                               int rate) {
  // The module wants the quoted value at the start: sink_properties="device.description='X Y'"
  auto out = pactl("load-module module-null-sink sink_name=" + name + " \"sink_properties=\\\"device.description='" +
                   description + "'\\\"\" channels=" + std::to_string(channels) + " rate=" + std::to_string(rate));
  if (!out) return std::nullopt;
  return std::atoi(out->c_str());
}

std::optional<int> PulseServer::load_sine_source(const std::string& name, int frequency) {
  auto out = pactl("load-module module-sine-source source_name=" + name + " frequency=" + std::to_string(frequency));
  if (!out) return std::nullopt;
  return std::atoi(out->c_str());
}

bool PulseServer::unload(int module) { return pactl("unload-module " + std::to_string(module)).has_value(); }
bool PulseServer::set_default_sink(const std::string& name) { return pactl("set-default-sink " + name).has_value(); }
bool PulseServer::set_default_source(const std::string& name) {
  return pactl("set-default-source " + name).has_value();
}

std::unique_ptr<Recording> PulseServer::record(const std::string& sink_name) const {
  return std::make_unique<Recording>(address_, sink_name + ".monitor");
}

}  // namespace qb::testing
