#pragma once
// Voice chat: the microphone copied in real time to a chosen output device (normally a virtual
// cable the voice-chat program records), on the thread "trune-voice", following the settings
// and reporting "off", "connected" or "error".

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "audio/device_layer.hpp"
#include "audio/settings_feed.hpp"
#include "runtime/channels.hpp"
#include "runtime/runtime.hpp"

namespace qb::voice {

// What the thread follows of the settings (`settings_copies::voice_settings_of` fills it whole: no
// member has a default).
struct VoiceSettings {
  bool enabled;
  std::optional<std::string> output_device;
  std::optional<std::string> mic_device;  // none: the system's default microphone
  float mic_volume;
  bool operator==(const VoiceSettings&) const = default;
};

struct SettingsChanged {};
// A device came or went, a default changed, or the sound server left or returned.
struct DevicesChanged {};
struct StreamFailed {
  std::string text;
  std::uint64_t generation = 0;
};
struct Shutdown {};
using VoiceMessage = std::variant<SettingsChanged, DevicesChanged, StreamFailed, Shutdown>;
using VoiceSender = rt::QueueSender<VoiceMessage>;

struct VoiceOptions {
  std::shared_ptr<audio::DeviceLayer> layer;                              // null: the system's layer
  std::function<VoiceSettings()> settings;                                // a copy of the current settings
  std::function<void(std::string state, std::string detail)> set_status;  // status_set_voice_chat
  // The layer's device events wake the thread at once; this look-again is only for a layer or a
  // server that tells nothing.
  std::chrono::milliseconds wait{2000};
  // How soon a link that failed (to open, or while it ran) is tried again, whatever wakes the
  // thread: a server that is gone fails every attempt at once, and says so with an event each time.
  // Each further failed attempt waits twice as long, up to `wait`; a made link starts the gap
  // afresh. A device event that brings the device an attempt lacked ends the gap at once.
  std::chrono::milliseconds retry_gap{200};
  // When the gaps are counted from; none: the steady clock. Waits that it moves past end at the
  // thread's next wake-up.
  std::function<std::chrono::steady_clock::time_point()> now;
};

// The running voice thread. It lives until this handle goes: the destructor stops and joins it.
struct Forwarder;

class VoiceChat {
 public:
  VoiceChat(VoiceSender tx, std::thread t, std::shared_ptr<Forwarder> forwarder = nullptr)
      : tx_(std::move(tx)), thread_(std::move(t)), forwarder_(std::move(forwarder)) {}
  // Ends the settings forwarder, then the thread, and waits for it.
  ~VoiceChat();
  VoiceChat(const VoiceChat&) = delete;
  VoiceChat& operator=(const VoiceChat&) = delete;
  VoiceSender sender() const { return tx_; }

 private:
  VoiceSender tx_;
  std::thread thread_;
  std::shared_ptr<Forwarder> forwarder_;
};

// Starts "trune-voice" and, when `changes` is given, the forwarder that wakes it on every
// settings change. Returns null (after logging) when the thread cannot start.
std::unique_ptr<VoiceChat> spawn_voice_thread(VoiceOptions options, rt::Runtime* runtime = nullptr,
                                              std::unique_ptr<audio::SettingsFeed<VoiceSettings>> changes = nullptr);

// Sends SettingsChanged for every change of the feed; ends when the feed closes or the voice
// thread is gone.
std::shared_ptr<Forwarder> voice_chat_task(rt::Runtime& runtime,
                                           std::unique_ptr<audio::SettingsFeed<VoiceSettings>> changes,
                                           VoiceSender sender);

// Shown as is in the Sound tab: what a Linux user can check.
inline constexpr const char* kMicUnavailable =
    "microphone unavailable (check that it is connected and that PulseAudio or PipeWire lets Quibbet record)";

}  // namespace qb::voice
