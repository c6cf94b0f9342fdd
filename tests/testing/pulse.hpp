#pragma once
// A private PulseAudio daemon for sound tests: its own HOME and XDG_RUNTIME_DIR in a temporary
// folder, null sinks as devices, a sine source as the microphone, and recording back through a
// sink's monitor with parec. The daemons are stopped by their pids at the end.

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/temp.hpp"

namespace qb::testing {

// Level of one frequency in mono samples (Goertzel), as a sine amplitude.
double tone_amplitude(const std::vector<float>& samples, double rate, double freq);
double rms(const std::vector<float>& samples);
// The median of tone_amplitude over 20 ms windows that hold sound, leaving out those with a gap
// (an underrun) where there are others: robust to the short gaps a busy machine leaves in
// real-time audio.
double tone_level(const std::vector<float>& samples, double rate, double freq);
// The highest tone_amplitude of one frequency over the 20 ms windows: how loud that tone got,
// wherever in the capture it starts and however the capture splits between tones.
double tone_peak(const std::vector<float>& samples, double rate, double freq);
// How much of the capture is sound (20 ms windows above the noise floor), in milliseconds.
double sounding_ms(const std::vector<float>& samples, double rate);

// Records a sink's monitor as mono float samples (the average of two channels) at 48 kHz until
// stopped.
class Recording {
 public:
  Recording(const std::string& server, const std::string& source);
  ~Recording();
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;
  // Stops parec and returns everything recorded.
  std::vector<float> stop();
  // Samples so far (copy).
  std::vector<float> so_far() const;
  // Waits (bounded) until parec has connected and delivers samples (silence, from a null sink).
  bool wait_started() const;
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::thread reader_;
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// The sound server is PulseAudio, or PipeWire with its PulseAudio server (pipewire-pulse) when
// QB_TEST_SOUND_SERVER is "pipewire": the same cases run against either.
class PulseServer {
 public:
  // Whether the daemon and its tools are installed.
  static bool available();
  static bool on_pipewire();
  // "pulseaudio" or "pipewire-pulse", for messages.
  static std::string kind();

  // `started` false: set up (its address known and PULSE_SERVER set) but not running until
  // start(), as a server that comes after the app.
  explicit PulseServer(bool started = true);
  ~PulseServer();
  // Starts the server (again, after stop()): fresh, with none of the modules loaded before.
  bool start();
  // Ends the server as a crash or a restart does; its clients lose their connection.
  void stop();
  // The server clients talk to, for freezing it (SIGSTOP) in a test.
  pid_t pid() const { return pid_; }
  // Every process of the server (PipeWire's daemon and session manager with pipewire-pulse).
  std::vector<pid_t> pids() const;
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  bool ok() const { return pid_ > 0; }
  const std::string& error() const { return error_; }
  // The address clients use ("unix:/…/native"); also set as PULSE_SERVER while the server lives.
  const std::string& address() const { return address_; }

  // Loads a null sink shown as `description`; the module index, or nullopt.
  // `format` as pactl names it ("s24le"); empty: the server's default.
  std::optional<int> load_null_sink(const std::string& name, const std::string& description, int channels = 2,
                                    int rate = 44100, const std::string& format = {});
  // The sink's state as the server tells it: "RUNNING", "IDLE" or "SUSPENDED"; empty when unknown.
  std::string sink_state(const std::string& name) const;
  std::optional<int> load_sine_source(const std::string& name, int frequency);
  bool unload(int module);
  bool set_default_sink(const std::string& name);
  bool set_default_source(const std::string& name);
  // Runs pactl with `args`; its standard output, or nullopt when it failed.
  std::optional<std::string> pactl(const std::string& args) const;

  std::unique_ptr<Recording> record(const std::string& sink_name) const;

 private:
  struct SineFeed;
  void start_pipewire(std::vector<std::string> env);
  std::filesystem::path socket() const;
  bool set_default(const std::string& args);

  TempDir dir_{"qb-pulse"};
  pid_t pid_ = -1;  // the server clients talk to
  pid_t bus_pid_ = -1, pipewire_pid_ = -1, wireplumber_pid_ = -1;
  std::vector<std::unique_ptr<SineFeed>> feeds_;
  std::string address_;
  std::string error_;
  std::optional<ScopedEnv> env_;
};

// A sink made the server's default and recorded from the start: a play that falls back to the
// default device instead of the one it was given is heard there, so a sound suite checks that
// it stayed silent.
class DecoySink {
 public:
  explicit DecoySink(PulseServer& server);
  // Loaded, made the default and recording.
  bool ok() const { return ok_; }
  // Milliseconds of sound it heard so far.
  double heard_ms() const;

 private:
  std::unique_ptr<Recording> rec_;
  bool ok_ = false;
};

}  // namespace qb::testing
