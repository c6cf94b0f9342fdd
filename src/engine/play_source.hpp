#pragma once
// Where a play came from, and the one activity entry every play request ends in. Both are only
// ever written as JSON.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "plays/source.hpp"

namespace qb::engine {

struct ManualSource {
  bool operator==(const ManualSource&) const = default;
};
struct HotkeySource {
  bool operator==(const HotkeySource&) const = default;
};

// A chat event of the streaming site.
struct TwitchSource {
  std::string user;  // login name
  std::string kind;  // "chat", "cheer", "redemption", "sub", "gift", "raid", "entrance"
  // Bits, cumulative months, gifted subscriptions or raid viewers; none for the other kinds.
  std::optional<std::uint32_t> amount;
  std::optional<std::string> message;
  std::string display_name;  // left out of the JSON when empty
  bool operator==(const TwitchSource&) const = default;
};

// A tip from StreamElements, Streamlabs or a test tip (provider "test").
struct TipSource {
  std::string provider;
  std::string user;
  double amount = 0;  // major units
  std::string currency;
  std::optional<std::string> message;
  bool operator==(const TipSource&) const = default;
};

// A tip or menu purchase of the Trune tip service.
struct TruneSource {
  std::uint64_t seq = 0;
  std::string user;
  std::int64_t amount = 0;  // minor units
  std::string currency;
  std::optional<std::string> message;
  bool test = false;
  bool operator==(const TruneSource&) const = default;
};

// The local API's two sources are the play port's (`plays::ApiPlaySource`).
using PlaySource = std::variant<ManualSource, HotkeySource, plays::RemoteSource, plays::ApiSource, TwitchSource,
                                TipSource, TruneSource>;

// The "type" word of a source.
const char* source_type(const PlaySource& s);

struct PlayLogEntry {
  std::int64_t at = 0;  // Unix milliseconds when the entry was made
  std::optional<std::string> item_id;
  std::string item_name;
  PlaySource source;
  std::string outcome;  // a PlayOutcome word
  std::string detail;
  bool operator==(const PlayLogEntry&) const = default;
};

std::string play_source_to_json(const PlaySource& s);
std::string play_log_entry_to_json(const PlayLogEntry& e);

}  // namespace qb::engine
