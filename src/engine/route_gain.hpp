#pragma once
// Where the monitor plays and how loud a card plays on a route: one reckoning for the plays, the
// editor's preview, the test tone and the speech preview, so what the streamer hears in a
// preview is what plays on stream.

#include <optional>
#include <string>

#include "status/status.hpp"
#include "store/item/records.hpp"
#include "store/settings/settings.hpp"

namespace qb::engine {

struct MonitorRoute {
  std::optional<std::string> device;  // as chosen; none plays on the default output
  std::optional<std::string> name;    // the device that sounds: the chosen one, else the default output
  float factor = 1.0f;                // the monitor's own level, on top of the master level
};

// Whether the monitor is switched on is the caller's question: a preview plays there regardless.
MonitorRoute monitor_route(const Settings& settings, const status::Status& status);

// The level a card's sound plays at: its trim in dB and its volume, the master level and the
// route's factor.
float card_gain(const SoundSpec& sound, float master_volume, float route_factor);

// The level of a spoken clip (a card's speech at its volume, or a speech preview at 1).
float speech_gain(float speech_volume, float master_volume, float route_factor);

}  // namespace qb::engine
