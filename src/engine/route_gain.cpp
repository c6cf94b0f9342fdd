#include "engine/route_gain.hpp"

#include <cmath>

namespace qb::engine {

MonitorRoute monitor_route(const Settings& settings, const status::Status& status) {
  MonitorRoute r{settings.audio.monitor_device, settings.audio.monitor_device, settings.audio.monitor_volume};
  if (!r.name)
    for (const auto& d : status.audio.outputs)
      if (d.is_default) {
        r.name = d.name;
        break;
      }
  return r;
}

float card_gain(const SoundSpec& sound, float master_volume, float route_factor) {
  return std::pow(10.0f, sound.gain_db / 20.0f) * sound.volume * master_volume * route_factor;
}

float speech_gain(float speech_volume, float master_volume, float route_factor) {
  return route_factor * speech_volume * master_volume;
}

}  // namespace qb::engine
