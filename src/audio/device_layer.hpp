#pragma once
// The seam to the system's sound server: devices, their default formats, and playback and
// capture streams with real-time callbacks. PulseAudio in the application, a fake in tests.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/formats.hpp"
#include "error/error.hpp"

namespace qb::audio {

enum class Direction { output, input };

struct DeviceInfo {
  std::string id;                   // the layer's own key for connecting
  std::optional<std::string> name;  // what users see and settings store; absent when unreadable
  bool output = false;
  bool input = false;
  Result<StreamFormat> format = StreamFormat{};  // the device's default stream format
  // Names the same device (the same `id`) bore earlier while the app ran: a sound server that
  // describes a device anew (restarted, or another server in its place) keeps the device a
  // setting chose.
  std::vector<std::string> former_names{};
  // A microphone that works at a fixed latency hands over that much sound at once; zero for one
  // that follows what its streams ask (and for outputs).
  std::chrono::microseconds latency{};
};

// The device a setting's `name` means: the one bearing it now, else the one device of that
// direction that bore it earlier; none when no device did or several did (they cannot be told
// apart, and the setting shows as missing under its name).
const DeviceInfo* find_device(const std::vector<DeviceInfo>& all, const std::string& name, Direction d);

// Real-time callbacks: they run on the layer's own thread and must not block.
// `samples` counts interleaved samples in the stream's format.
using RenderFn = std::function<void(void* data, std::size_t samples)>;
using CaptureFn = std::function<void(const void* data, std::size_t samples)>;
using StreamErrorFn = std::function<void(std::string text)>;

// Dropping a stream stops and closes it; no callback runs after the destructor returns.
class Stream {
 public:
  virtual ~Stream() = default;
  virtual Status start() = 0;
  // Stops asking for samples, so that the device may sleep; start() resumes.
  virtual Status pause() { return {}; }
};

class DeviceLayer {
 public:
  virtual ~DeviceLayer() = default;
  // Every device of both directions, in the system's order.
  virtual Result<std::vector<DeviceInfo>> devices() = 0;
  // The system default of a direction; none when there is none or it cannot be asked.
  virtual std::optional<DeviceInfo> default_device(Direction d) = 0;
  // The default as a new connection to the system is told it, for a caller that found none: a
  // connection of long standing can keep one that is no longer so.
  virtual std::optional<DeviceInfo> fresh_default_device(Direction d) { return default_device(d); }
  virtual Result<std::unique_ptr<Stream>> open_output(const DeviceInfo& device, const StreamFormat& format,
                                                      RenderFn render, StreamErrorFn on_error) = 0;
  virtual Result<std::unique_ptr<Stream>> open_input(const DeviceInfo& device, const StreamFormat& format,
                                                     CaptureFn capture, StreamErrorFn on_error) = 0;
  // Calls `changed` when a device comes or goes, a default changes, or the sound server leaves
  // or returns, until the handle is dropped. It runs on the layer's own thread and must not
  // block. None when the layer cannot tell.
  virtual std::shared_ptr<void> watch(std::function<void()> changed) {
    (void)changed;
    return nullptr;
  }
  // Disconnects for good, for quitting: a wait on the server ends at once, later calls fail.
  virtual void close() {}
  // Whether close() ran: what fails after it is the app's own doing, not the server's.
  virtual bool closed() const { return false; }
  // Whether the sound server answers now; false while it is away (restarting, gone).
  virtual bool reachable() { return true; }
};

// The names devices bore, by direction and `id`, shared by every layer of the process: a server
// that describes a device anew (restarted, or pipewire-pulse in PulseAudio's place) leaves the
// earlier names with it. Sets each listed device's `former_names` and notes its name now.
void note_device_names(std::vector<DeviceInfo>& list);
// Notes a name a device bore before this run (a setting saved it beside the device's id).
void note_former_name(Direction d, const std::string& id, const std::string& name);
// Forgets every name noted, as a fresh process knows none (for tests of a later run).
void forget_device_names();

// How long one exchange with the sound server may take before it counts as hung: a healthy
// local server answers in milliseconds, a loaded machine's in well under a second.
inline constexpr std::chrono::milliseconds kServerAnswerLimit{5000};
// kServerAnswerLimit, or the milliseconds QUIBBET_SOUND_ANSWER_MS names (1 ms to 1 h), so that a
// test can tell a wait that ended from one that ran out.
std::chrono::milliseconds server_answer_limit();

// The process-wide PulseAudio layer (connects on first use, reconnects after the server left).
std::shared_ptr<DeviceLayer> system_device_layer();
std::shared_ptr<DeviceLayer> make_pulse_layer(std::chrono::milliseconds answer_limit = server_answer_limit());
// Closes every PulseAudio layer the process made (close() of each), for quitting.
void close_every_layer();

// The output buffer the PulseAudio layer asks for, in milliseconds.
inline constexpr int kOutputBufferMs = 40;

}  // namespace qb::audio
