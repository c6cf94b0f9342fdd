#pragma once
// What the stream watcher reads in OBS's texts: the events it follows and the answer to the
// stream status it asked.

#include <optional>
#include <string>
#include <variant>

#include "json/value.hpp"

namespace qb::obs {

// On (true) or off (false) for a final stream-state event, none for anything else.
std::optional<bool> obs_parse_stream_state(const json::Value& message);

// What a text from OBS tells the watcher: OBS is quitting, a final stream-state event, the
// answer to the stream status asked (its outputActive; none when refused or absent), or anything
// else (no JSON among it).
struct ExitStarted {};
struct StreamState {
  bool on;
};
struct StreamReading {
  std::optional<bool> output_active;
};
struct Unheard {};
using ObsWord = std::variant<ExitStarted, StreamState, StreamReading, Unheard>;

// What `text` tells the watcher while the request `asked` is out.
ObsWord read_obs_word(const std::string& text, const std::optional<std::string>& asked);

}  // namespace qb::obs
