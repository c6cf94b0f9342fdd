#include "engine/route_gain.hpp"

#include <algorithm>
#include <cmath>

#include "json/record_ranges.hpp"
#include "store/item/json_tables.hpp"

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

namespace {

// A card file written by hand, or by an older version, may hold any number: the gain made from
// it keeps to the key table's ranges, a value that is no finite number taking the default.
template <auto Member>
float held(const SoundSpec& sound) {
  constexpr auto range = json::range_of(Member);
  const float v = sound.*Member;
  return std::isfinite(v) ? std::clamp(v, range.first, range.second) : SoundSpec{}.*Member;
}

}  // namespace

float card_gain(const SoundSpec& sound, float master_volume, float route_factor) {
  return std::pow(10.0f, held<&SoundSpec::gain_db>(sound) / 20.0f) * held<&SoundSpec::volume>(sound) * master_volume *
         route_factor;
}

float speech_gain(float speech_volume, float master_volume, float route_factor) {
  return route_factor * speech_volume * master_volume;
}

}  // namespace qb::engine
