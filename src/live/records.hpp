#pragma once
// The records of the Quibbet Tips service: tips as the service sends them, held and failed tips,
// the player, revision numbers, the live session, the server's messages (tagged by "t") and the
// application's own messages. Readers and writers: live/messages.hpp.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/value.hpp"
#include "store/item/records.hpp"

namespace qb::live {

// One tip or tip-menu purchase. Every member has a default: an empty object is a tip.
struct Tip {
  std::string id;
  std::string item_id;
  std::int64_t amount = 0;  // minor units of `currency`; negative amounts are kept as sent
  std::string currency;     // ISO 4217 code as the service sends it
  std::string name;
  std::string message;
  std::string moderation;  // only "clean" and "approved" let the message be spoken
  bool test = false;
  std::string at;  // the service's time stamp, passed on as text
  std::vector<std::string> flags;
  std::string kind;  // "" or "meme": a card; "text": a text effect
  std::string style;
  std::string text;
  std::string item_name;
  bool tts = false;
  std::optional<Look> look;
  bool operator==(const Tip&) const = default;
};

struct HeldTip {
  std::uint64_t seq = 0;
  Tip tip;
  std::int64_t at = 0;  // Unix milliseconds
  std::vector<std::string> flags;
  bool refund_required = false;
  bool operator==(const HeldTip&) const = default;
};

struct FailedTip {
  std::uint64_t seq = 0;
  Tip tip;
  std::int64_t at = 0;
  std::string reason;  // also read from "outcome"
  bool operator==(const FailedTip&) const = default;
};

// The held tips as a list, or only how many there are.
struct HeldState {
  std::variant<std::vector<HeldTip>, std::uint32_t> v;
  bool operator==(const HeldState&) const = default;
};

enum class PlayerRole : std::uint8_t { This, Other, None };

struct PlayerIdentity {
  bool you = false;
  std::optional<std::string> name;
  bool operator==(const PlayerIdentity&) const = default;
};
// The player as an object {"you", "name"} or as a bare role word.
struct PlayerInfo {
  std::variant<PlayerIdentity, PlayerRole> v;
  bool operator==(const PlayerInfo&) const = default;
};
// The role and display name the live state takes from a player description.
PlayerRole role_of(const PlayerInfo& p);
std::optional<std::string> player_name_of(const PlayerInfo& p);

struct Versions {
  std::uint64_t menu = 0;
  std::uint64_t account = 0;
  bool operator==(const Versions&) const = default;
};

struct UpgradeInfo {
  std::string min;
  std::string url;
  bool operator==(const UpgradeInfo&) const = default;
};

enum class SessionState : std::uint8_t { Live, Reconnecting, Ended };

struct LiveSession {
  SessionState state = SessionState::Live;
  std::optional<std::string> session_id;
  std::optional<std::int64_t> started_at;
  std::optional<std::int64_t> last_seen_at;
  bool paused = false;
  std::optional<std::int64_t> grace_ends_at;
  std::optional<std::int64_t> ended_at;
  std::optional<std::string> end_reason;
  bool operator==(const LiveSession&) const = default;
};

// ---- server messages, one struct per "t" word

namespace incoming {
struct Alert {
  std::uint64_t seq = 0;
  Tip tip;
  bool operator==(const Alert&) const = default;
};
// The session's keys stand at the top level of the message.
struct Live : LiveSession {
  bool operator==(const Live&) const = default;
};
struct Held {
  std::uint64_t seq = 0;
  Tip tip;
  bool operator==(const Held&) const = default;
};
struct State {
  std::uint32_t queued = 0;
  HeldState held;
  PlayerInfo player;
  std::optional<std::vector<std::uint64_t>> held_seqs;
  std::vector<FailedTip> failed;
  std::optional<Versions> versions;
  bool operator==(const State&) const = default;
};
struct Menu {
  bool operator==(const Menu&) const = default;
};
struct Account {
  bool operator==(const Account&) const = default;
};
struct Upgrade {
  std::string min;
  std::string url;
  bool operator==(const Upgrade&) const = default;
};
struct Dropped {
  std::uint64_t seq = 0;
  std::string tip_id;
  bool operator==(const Dropped&) const = default;
};
struct Error {
  std::string error;
  std::optional<std::uint64_t> seq;
  bool operator==(const Error&) const = default;
};
struct Result {
  std::string id;
  bool ok = false;
  std::optional<std::string> error;
  bool operator==(const Result&) const = default;
};
struct VersionsMsg : Versions {
  bool operator==(const VersionsMsg&) const = default;
};
}  // namespace incoming

using ServerMsg =
    std::variant<incoming::Alert, incoming::Live, incoming::Held, incoming::State, incoming::Menu, incoming::Account,
                 incoming::Upgrade, incoming::Dropped, incoming::Error, incoming::Result, incoming::VersionsMsg>;

// ---- the application's messages, one struct per "t" word

namespace client {
struct Hello {
  std::uint32_t v = 3;
  std::uint64_t last_seq = 0;
  bool player = false;
  std::string app;
  std::vector<std::string> caps;
  std::optional<std::vector<std::string>> items;
  bool takeover = false;
  bool operator==(const Hello&) const = default;
};
struct Ack {
  std::uint64_t seq = 0;
  std::optional<std::string> voice;  // "spoken" or "skipped"
  bool operator==(const Ack&) const = default;
};
struct Fail {
  std::uint64_t seq = 0;
  std::string reason;
  bool operator==(const Fail&) const = default;
};
struct Alive {
  bool operator==(const Alive&) const = default;
};
struct Approve {
  std::uint64_t seq = 0;
  std::string id;
  bool operator==(const Approve&) const = default;
};
struct Reject {
  std::uint64_t seq = 0;
  std::string id;
  bool operator==(const Reject&) const = default;
};
struct Replay {
  std::uint64_t seq = 0;
  std::string id;
  bool operator==(const Replay&) const = default;
};
struct Takeover {
  std::string id;
  bool operator==(const Takeover&) const = default;
};
struct Items {
  std::vector<std::string> items;
  bool operator==(const Items&) const = default;
};
struct Test {
  std::string id;
  bool operator==(const Test&) const = default;
};
struct Live {
  bool on = false;
  std::string source;  // "manual" or "obs"
  std::string id;
  std::optional<json::Value> setup;
  bool operator==(const Live&) const = default;
};
struct Pause {
  std::string id;
  bool operator==(const Pause&) const = default;
};
struct Resume {
  std::string id;
  bool operator==(const Resume&) const = default;
};
}  // namespace client

using LiveClientMessage = std::variant<client::Hello, client::Ack, client::Fail, client::Alive, client::Approve,
                                       client::Reject, client::Replay, client::Takeover, client::Items, client::Test,
                                       client::Live, client::Pause, client::Resume>;

}  // namespace qb::live
