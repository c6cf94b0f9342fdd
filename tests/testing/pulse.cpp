#include "testing/pulse.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <numbers>
#include <string_view>

#include "testing/eventually.hpp"
#include "testing/process.hpp"
#include "testing/time_scale.hpp"
#include "testing/watchdog.hpp"

namespace qb::testing {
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

namespace {

// A window with a stretch of digital silence in it: a busy sound server's underrun. A sine at
// any level the tests use never stays under it for a whole millisecond.
bool has_gap(const std::vector<float>& win, double rate) {
  const auto block = static_cast<std::size_t>(rate / 1000);
  for (std::size_t at = 0; at + block <= win.size(); at += block) {
    float loudest = 0;
    for (std::size_t i = at; i < at + block; ++i) loudest = std::max(loudest, std::fabs(win[i]));
    if (loudest < 1e-4f) return true;
  }
  return false;
}

}  // namespace

double tone_level(const std::vector<float>& x, double rate, double freq) {
  std::size_t w = static_cast<std::size_t>(rate / 50);
  std::vector<double> levels, gapped;
  for (std::size_t at = 0; at + w <= x.size(); at += w) {
    std::vector<float> win(x.begin() + static_cast<std::ptrdiff_t>(at),
                           x.begin() + static_cast<std::ptrdiff_t>(at + w));
    if (rms(win) < 0.01) continue;
    (has_gap(win, rate) ? gapped : levels).push_back(tone_amplitude(win, rate, freq));
  }
  if (levels.empty()) levels = std::move(gapped);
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
  // Two channels, averaged here: the sound servers mix stereo down to mono differently
  // (PulseAudio averages, PipeWire adds at -3 dB), so a mono capture would not show the level sent.
  pid_ = spawn({"parec", "--server=" + server, "-d", source, "--format=float32le", "--rate=48000", "--channels=2",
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
      std::size_t frames = carry.size() / 8;
      std::lock_guard g(sh->mu);
      std::size_t at = sh->samples.size();
      sh->samples.resize(at + frames);
      for (std::size_t i = 0; i < frames; ++i) {
        float lr[2];
        std::memcpy(lr, carry.data() + 8 * i, 8);
        sh->samples[at + i] = (lr[0] + lr[1]) / 2;
      }
      carry.erase(0, frames * 8);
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
  return eventually(
      [&] {
        std::lock_guard g(shared_->mu);
        return !shared_->samples.empty();
      },
      std::chrono::seconds(5), std::chrono::milliseconds(5));
}

bool PulseServer::on_pipewire() {
  const char* kind = std::getenv("QB_TEST_SOUND_SERVER");
  return kind && std::string_view(kind) == "pipewire";
}

std::string PulseServer::kind() { return on_pipewire() ? "pipewire-pulse" : "pulseaudio"; }

bool PulseServer::available() {
  if (!on_path("pactl") || !on_path("parec")) return false;
  if (!on_pipewire()) return on_path("pulseaudio");
  return on_path("pipewire") && on_path("wireplumber") && on_path("pipewire-pulse") && on_path("pacat") &&
         on_path("dbus-daemon");
}

namespace {

// Waits for `path` to appear while `pid` runs.
bool wait_for_path(const std::filesystem::path& path, pid_t pid) {
  for (int i = 0; i < 1000; ++i) {
    if (std::filesystem::exists(path)) return true;
    if (waitpid(pid, nullptr, WNOHANG) == pid) return false;
    usleep(10'000);
  }
  return false;
}

// A process of the server that ended by itself crashed or quit: the peer's own doing, not the
// app's (pipewire-pulse 0.3.65 segfaults now and then as a pipe source that is being captured is
// unloaded, as load_sine_source's is). It is named, so that a case failing with it says why.
// Reaped here, it is no longer the server's.
void note_if_ended(pid_t& pid, const std::string& name) {
  int status = 0;
  if (pid <= 0 || waitpid(pid, &status, WNOHANG) != pid) return;
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    const bool crash = sig == SIGSEGV || sig == SIGABRT || sig == SIGBUS || sig == SIGFPE || sig == SIGILL;
    std::fprintf(stderr, "%s (%d) ended of signal %d (%s) before the server was stopped%s\n", name.c_str(), pid, sig,
                 strsignal(sig), crash ? ": it crashed" : "");
  } else {
    std::fprintf(stderr, "%s (%d) exited with %d before the server was stopped\n", name.c_str(), pid,
                 WEXITSTATUS(status));
  }
  unwatch_peer(pid);
  pid = -1;
}

}  // namespace

std::filesystem::path PulseServer::socket() const {
  return on_pipewire() ? dir_.path() / "run" / "pulse" / "native" : dir_.path() / "native";
}

PulseServer::PulseServer(bool started) {
  address_ = "unix:" + socket().string();
  env_.emplace("PULSE_SERVER", address_);
  if (started) start();
}

bool PulseServer::start() {
  error_.clear();
  auto home = dir_.path() / "home";
  auto run = dir_.path() / "run";
  std::filesystem::create_directories(home);
  std::filesystem::create_directories(run);
  ::chmod(run.c_str(), 0700);
  const std::vector<std::string> env = {"HOME=" + home.string(), "XDG_RUNTIME_DIR=" + run.string(),
                                        "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                        "XDG_STATE_HOME=" + (home / ".state").string()};
  const std::filesystem::path sock = socket();
  std::error_code ec;
  // A stopped server's sockets are no sign of a new one.
  for (const auto& stale : {sock, dir_.path() / "bus", run / "pipewire-0", run / "pipewire-0-manager"})
    std::filesystem::remove(stale, ec);
  if (on_pipewire()) {
    start_pipewire(env);
    if (!error_.empty()) return false;
  } else {
    pid_ =
        spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no",
               "--disable-shm=yes", "--load=module-native-protocol-unix socket=" + sock.string() + " auth-anonymous=1"},
              env);
  }
  if (pid_ <= 0) {
    error_ = "cannot start " + kind();
    return false;
  }
  for (int i = 0; i < 500; ++i) {
    if (std::filesystem::exists(sock) && pactl("info")) return true;
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) break;
    usleep(10'000);
  }
  error_ = kind() + " did not come up";
  stop_pid(pid_);
  pid_ = -1;
  return false;
}

void PulseServer::stop() {
  feeds_.clear();
  note_if_ended(pid_, kind());
  note_if_ended(pipewire_pid_, "pipewire");
  note_if_ended(wireplumber_pid_, "wireplumber");
  note_if_ended(bus_pid_, "the server's session bus");
  if (pid_ > 0) kill(pid_, SIGCONT);  // a frozen server ends too
  stop_pid(pid_);
  stop_pid(wireplumber_pid_);
  stop_pid(pipewire_pid_);
  stop_pid(bus_pid_);
  pid_ = bus_pid_ = pipewire_pid_ = wireplumber_pid_ = -1;
}

// PipeWire with its session manager and its PulseAudio server, each with this folder's runtime
// and config, and a session bus of their own (WirePlumber links no stream without one). No
// hardware, Bluetooth or camera device is taken: only what the test loads is there.
void PulseServer::start_pipewire(std::vector<std::string> env) {
  auto config = dir_.path() / "home" / ".config" / "wireplumber";
  std::filesystem::create_directories(config / "main.lua.d");
  std::filesystem::create_directories(config / "bluetooth.lua.d");
  write_file(config / "main.lua.d" / "90-enable-all.lua",
             "load_module(\"metadata\")\ndefault_access.enable()\ndevice_defaults.enable()\n"
             "stream_defaults.enable()\nload_script(\"intended-roles.lua\")\nload_script(\"suspend-node.lua\")\n");
  write_file(config / "bluetooth.lua.d" / "90-enable-all.lua", "");
  auto bus = dir_.path() / "bus";
  bus_pid_ = spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + bus.string()}, env);
  if (!wait_for_path(bus, bus_pid_)) {
    error_ = "cannot start a session bus for pipewire";
    return;
  }
  env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + bus.string());
  env.push_back("DISPLAY=");
  pipewire_pid_ = spawn({"pipewire"}, env);
  if (!wait_for_path(dir_.path() / "run" / "pipewire-0", pipewire_pid_)) {
    error_ = "pipewire did not come up";
    return;
  }
  wireplumber_pid_ = spawn({"wireplumber"}, env);
  pid_ = spawn({"pipewire-pulse"}, env);
}

std::vector<pid_t> PulseServer::pids() const {
  std::vector<pid_t> out;
  for (pid_t p : {pid_, pipewire_pid_, wireplumber_pid_})
    if (p > 0) out.push_back(p);
  return out;
}

PulseServer::~PulseServer() {
  env_.reset();
  stop();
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
                                               int rate, const std::string& format) {
  // The module wants the quoted value at the start: sink_properties="device.description='X Y'"
  auto out = pactl("load-module module-null-sink sink_name=" + name + " \"sink_properties=\\\"device.description='" +
                   description + "'\\\"\" channels=" + std::to_string(channels) + " rate=" + std::to_string(rate) +
                   (format.empty() ? "" : " format=" + format));
  if (!out) return std::nullopt;
  return std::atoi(out->c_str());
}

std::string PulseServer::sink_state(const std::string& name) const {
  // "index<TAB>name<TAB>driver<TAB>spec<TAB>state" a line
  auto out = pactl("list sinks short");
  if (!out) return {};
  std::size_t at = 0;
  while (at < out->size()) {
    std::size_t end = out->find('\n', at);
    if (end == std::string::npos) end = out->size();
    std::string line = out->substr(at, end - at);
    at = end + 1;
    std::vector<std::string> cols;
    for (std::size_t from = 0;;) {
      std::size_t tab = line.find('\t', from);
      cols.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
      if (tab == std::string::npos) break;
      from = tab + 1;
    }
    if (cols.size() >= 5 && cols[1] == name) return cols[4];
  }
  return {};
}

// pipewire-pulse has no sine source: a pipe source, fed a sine through its FIFO by a thread of
// the test. The pipe is written as fast as the server reads it, so the tone keeps real time.
struct PulseServer::SineFeed {
  int fd = -1;
  std::atomic<bool> stop{false};
  std::thread writer;
  SineFeed(const std::filesystem::path& fifo, int frequency) {
    fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    writer = std::thread([this, frequency] {
      sigset_t pipe_signal;
      sigemptyset(&pipe_signal);
      sigaddset(&pipe_signal, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);  // an unloaded source ends the loop instead
      std::vector<float> block(480);
      std::size_t sent = block.size() * sizeof(float);  // bytes of `block` written so far
      for (std::uint64_t at = 0; !stop.load();) {
        if (sent == block.size() * sizeof(float)) {
          for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<float>(
                0.5 * std::sin(2 * std::numbers::pi * frequency * static_cast<double>((at + i) % 48000) / 48000.0));
          at += block.size();
          sent = 0;
        }
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        ssize_t n =
            ::write(fd, reinterpret_cast<const char*>(block.data()) + sent, block.size() * sizeof(float) - sent);
        if (n < 0 && errno != EAGAIN) return;
        if (n > 0) sent += static_cast<std::size_t>(n);
      }
    });
  }
  ~SineFeed() {
    stop.store(true);
    if (writer.joinable()) writer.join();
    if (fd >= 0) ::close(fd);
  }
};

std::optional<int> PulseServer::load_sine_source(const std::string& name, int frequency) {
  const std::string hz = std::to_string(frequency);
  if (!on_pipewire()) {
    auto out = pactl("load-module module-sine-source source_name=" + name + " frequency=" + hz);
    if (!out) return std::nullopt;
    return std::atoi(out->c_str());
  }
  const auto fifo = dir_.path() / (name + ".fifo");
  auto out =
      pactl("load-module module-pipe-source source_name=" + name + " file=" + fifo.string() +
            " format=float32le rate=48000 channels=1 \"source_properties=\\\"device.description='Sine source at " + hz +
            " Hz'\\\"\"");
  if (!out) return std::nullopt;
  auto feed = std::make_unique<SineFeed>(fifo, frequency);
  if (feed->fd < 0) return std::nullopt;
  feeds_.push_back(std::move(feed));
  return std::atoi(out->c_str());
}

namespace {

// Whether `pid` still runs (a child that ended and is not yet reaped does not).
bool running(pid_t pid) {
  if (pid <= 0) return false;
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!f) return false;
  char state = 0;
  const bool read = std::fscanf(f, "%*d (%*[^)]) %c", &state) == 1;
  std::fclose(f);
  return read && state != 'Z';
}

}  // namespace

bool PulseServer::unload(int module) {
  const std::string index = std::to_string(module);
  if (pactl("unload-module " + index)) return true;
  // The server may end the asking connection while it tears the module's streams down: the
  // module gone from the list is the answer then.
  if (auto listed = pactl("list modules short")) {
    if (listed->find("\n" + index + "\t") == std::string::npos && !listed->starts_with(index + "\t")) return true;
    error_ = "unload-module " + index + " failed and the module is still listed";
    return false;
  }
  error_ =
      "unload-module " + index + " failed; " + kind() + (running(pid_) ? " runs but does not answer" : " has ended");
  return false;
}
// pipewire-pulse keeps the defaults in WirePlumber's metadata, which may not be there yet just
// after start: tried again until it is.
bool PulseServer::set_default_sink(const std::string& name) { return set_default("set-default-sink " + name); }
bool PulseServer::set_default_source(const std::string& name) { return set_default("set-default-source " + name); }

bool PulseServer::set_default(const std::string& args) {
  auto deadline = std::chrono::steady_clock::now() + scaled(std::chrono::seconds(10));
  while (!pactl(args)) {
    if (!on_pipewire() || std::chrono::steady_clock::now() > deadline) return false;
    usleep(20'000);
  }
  return true;
}

std::unique_ptr<Recording> PulseServer::record(const std::string& sink_name) const {
  return std::make_unique<Recording>(address_, sink_name + ".monitor");
}

DecoySink::DecoySink(PulseServer& server) {
  if (!server.load_null_sink("decoy_out", "Decoy_Out") || !server.set_default_sink("decoy_out")) return;
  // PulseAudio moves a monitor's recording to a source that becomes the default (a sine source a
  // case loads later), and the decoy would then hear that source; named the default itself, it
  // stays. PipeWire keeps a recording on the source it named.
  if (!PulseServer::on_pipewire() && !server.set_default_source("decoy_out.monitor")) return;
  rec_ = server.record("decoy_out");
  ok_ = rec_->wait_started();
}

double DecoySink::heard_ms() const { return rec_ ? sounding_ms(rec_->so_far(), 48000) : 0; }

}  // namespace qb::testing
