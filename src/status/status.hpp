#pragma once
// The status snapshot the windows show: the overlay pages and the local server, the outside
// connections, updates, the engine's queue and playing set, hotkey problems and audio devices.
// Only ever written as JSON (compact, every key always present).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "status/device_list.hpp"

namespace qb::status {

inline constexpr const char* kStateOff = "off";
inline constexpr const char* kStateConnecting = "connecting";
inline constexpr const char* kStateConnected = "connected";
inline constexpr const char* kStateError = "error";

// One outside connection; the state word belongs to the connection's owner.
struct ServiceStatus {
  std::string state = kStateOff;
  std::string detail;
  bool operator==(const ServiceStatus&) const = default;
};

// An update that can be installed.
struct UpdateInfo {
  std::string version;
  std::string notes;
  bool operator==(const UpdateInfo&) const = default;
};

// Hotkey key ("__panic", "__pause", a card id, "__random:{i}") to "err.hotkey"; sorted by key,
// which is also the written order.
using HotkeyProblems = std::map<std::string, std::string>;

// A damaged data file that the start moved aside: its name and the full path of the kept copy.
struct MovedAside {
  std::string file;
  std::string kept;
  // settings.json: "copy" (its last good copy read whole), "missing" (the file was gone and its
  // copy came back), "some" (what still read, `from_copy` naming those taken from an older copy
  // and `reset` the rest) or "" (nothing came back, or another file).
  std::string recovered;
  std::vector<std::string> reset;      // settings keys back at their defaults
  std::vector<std::string> from_copy;  // settings keys taken from an older copy
  // library.json: the cards of the kept file a bring-back would add (of them `beside` under an id
  // of their own, beside a changed card of the same id) and the records that no longer read.
  std::uint32_t cards = 0;
  std::uint32_t beside = 0;
  std::uint32_t unreadable = 0;
  bool earlier = false;  // kept by an earlier start, offered until the streamer decides
  // What the streamer chose this run: "broughtBack" (`brought_back` cards), "declined", or "".
  std::string decided;
  std::uint32_t brought_back = 0;
  // The sounds in the media folder that no card, kept card or pack card names, which can be
  // added as cards; `orphans_added` of them were this run.
  std::uint32_t orphans = 0;
  std::uint32_t orphans_added = 0;
  bool operator==(const MovedAside&) const = default;
};

struct Status {
  std::uint32_t overlay_clients = 0;
  std::string overlay_url;
  std::string server_base;
  std::optional<std::string> remote_url;
  // Why the phone remote, while on, has no link ("err.remote.noNetwork"); none otherwise.
  std::optional<std::string> remote_error;
  ServiceStatus twitch;
  ServiceStatus obs;
  ServiceStatus streamelements;
  ServiceStatus streamlabs;
  ServiceStatus voice_chat;
  std::optional<UpdateInfo> update;
  std::optional<std::string> upgrade_required;
  bool obs_streaming = false;
  std::uint32_t queue_len = 0;
  std::vector<std::string> playing;
  std::optional<std::string> binding_redemption_for;
  HotkeyProblems hotkey_errors;
  std::optional<std::string> server_error;
  std::optional<std::string> overlay_audio;
  DeviceList audio;
  bool paused = false;
  std::vector<MovedAside> moved_aside;  // set once at start
  // Why the launch-at-login entry could not be brought in line with the setting; null when it is.
  std::optional<std::string> launch_at_login_error;
  bool operator==(const Status&) const = default;
};

// The compact JSON object, keys in declaration order; the "status" event payload and the
// get_status answer.
std::string to_json(const Status& s);

}  // namespace qb::status
