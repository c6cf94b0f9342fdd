#pragma once
// The audio thread "trune-audio": owns every open output stream and every playing sound. Other
// threads talk to it only through its command channel.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "audio/device_layer.hpp"
#include "error/error.hpp"
#include "runtime/channels.hpp"

namespace qb::audio {

using EndCallback = std::move_only_function<void()>;

// The hand-shake between a waiting caller and the thread; whichever side moves it away from
// `pending` first decides whether the play happens. `awaiting`: the thread holds the play while
// the sound server is away (the play that waits, and those queued behind it) and answers by its
// moment, so the caller waits out its whole limit
// (a loaded machine can stretch that wait past the first reply limit); either side may still
// settle it from there.
enum Claim : std::uint8_t { kPending = 0, kClaimed = 1, kAbandoned = 2, kAwaiting = 3 };

struct PlayCommand {
  std::filesystem::path path;
  std::optional<std::string> device;  // none: the system default output
  float volume = 1.0f;                // linear, not clamped
  std::uint32_t start_ms = 0;
  std::optional<std::uint32_t> end_ms;  // absolute position in the file
  std::optional<std::string> play_id;
  EndCallback on_end;
  std::shared_ptr<std::atomic<std::uint8_t>> claim;
  std::optional<rt::OneshotSender<Status>> reply;
  // When the caller asked: the wait for a sound server that is away counts from here, and sounds
  // that waited start as far apart as they were asked.
  std::chrono::steady_clock::time_point asked = std::chrono::steady_clock::now();
};
struct StopCommand {
  std::string play_id;
};
struct StopAllCommand {};
// Opens the output stream of each named device that has none yet, playing nothing: a stream
// and its sink take a while to settle into a running state (a sound server's idle sink may run
// far ahead of real time), so the first play on a device would otherwise be late. The list is
// every device cards play on now: the stream of a device not in it is closed once it is quiet.
struct PrepareCommand {
  std::vector<std::string> devices;
};

using AudioCommand = std::variant<PlayCommand, StopCommand, StopAllCommand, PrepareCommand>;
using AudioSender = rt::QueueSender<AudioCommand>;

struct AudioThreadOptions {
  std::shared_ptr<DeviceLayer> layer;  // null: the system's layer
  std::chrono::milliseconds receive_timeout{50};
  std::chrono::milliseconds device_check{2000};
  // A stream quiet this long is paused (or, on a device no longer prepared, closed), so that the
  // device may sleep; the next play resumes it.
  std::chrono::milliseconds idle_after{5000};
  // How long a play waits, from when it was asked, for a sound server that is away (restarting)
  // before it fails with kServerWasAway, and how often it asks meanwhile. Under the two seconds a
  // caller waits for the thread's answer, also for a play queued behind another that waits.
  std::chrono::milliseconds server_return{1500};
  std::chrono::milliseconds server_retry{100};
  // A stream its server has asked nothing of for this long while sounds wait in it is opened
  // again, its sounds carried over (a server that froze can leave a stream it never asks again).
  // The server asks every few tens of milliseconds while a stream runs.
  std::chrono::milliseconds stall_after{1000};
};

// The outer message of a play that failed because the sound server did not come back in time.
inline constexpr std::string_view kServerWasAway = "the sound server was away";

// Starts "trune-audio" and returns its command sender. When the thread cannot start, logs it and
// returns a sender whose sends all fail.
AudioSender spawn_audio_thread(AudioThreadOptions options = {});

struct PlayRequest {
  std::filesystem::path path;
  std::optional<std::string> device;
  float volume = 1.0f;
  std::uint32_t start_ms = 0;
  std::optional<std::uint32_t> end_ms;
  std::optional<std::string> play_id;
  EndCallback on_end;
  // When the play was asked for, which may be well before this request is made (a side route
  // starts once the stream device answered): see PlayCommand::asked.
  std::chrono::steady_clock::time_point asked = std::chrono::steady_clock::now();
};

// Blocks until the thread answers, or gives the play up after `reply_limit` when the thread has
// not claimed it yet. On an error the end callback never runs; on success it runs exactly once,
// later, on its own "trune-audio-end" thread.
// `answer_limit` bounds the whole wait: a play claimed but not answered by then fails with
// "audio output did not answer within {} seconds" (its playback may still start and end through
// its callback).
Status play_on_audio_thread(AudioSender& sender, PlayRequest request,
                            std::chrono::milliseconds reply_limit = std::chrono::seconds(2),
                            std::chrono::milliseconds answer_limit = std::chrono::hours(24));
void send_stop(AudioSender& sender, const std::string& play_id);
void send_stop_all(AudioSender& sender);
// Devices that cannot be opened now are left to the next play, which reports why.
void send_prepare(AudioSender& sender, std::vector<std::string> devices);

// Runs `fn` on a fresh detached "trune-audio-end" thread.
void run_end_callback(EndCallback fn);

}  // namespace qb::audio
