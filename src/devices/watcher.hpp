#pragma once
// The device watcher: lists the devices every 2 s and whenever the layer tells of a change (a
// device come or gone, the sound server back), re-judges the configured ones on every settings
// change, and publishes the `DeviceList` only when one of its lists changed.

#include <chrono>
#include <functional>
#include <memory>

#include "audio/device_layer.hpp"
#include "audio/settings_feed.hpp"
#include "devices/devices.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"

namespace qb::devices {

struct WatcherOptions {
  rt::Runtime* runtime = nullptr;  // its blocking pool lists the devices
  rt::Timers* timers = nullptr;    // the ticks; the runtime's timers when null
  std::shared_ptr<audio::DeviceLayer> layer;
  std::unique_ptr<audio::SettingsFeed<DeviceSettings>> settings;
  std::function<void(DeviceList)> publish;  // status_set_audio_devices
  // After every judging, published or not: the devices cards play on now, to open ahead.
  std::function<void(std::vector<std::string>)> open_ahead;
  // Also while listing fails: a sound server that is back (restarted, or started after the app)
  // is listed within one period. Its absence is told once (log and `DeviceList::server_away`),
  // its devices kept as last listed meanwhile.
  std::chrono::milliseconds period{2000};
  // The chosen devices' server names, when they differ from the saved ones (once per change):
  // the caller saves them into the settings, off the runtime's threads.
  std::function<void(std::vector<ServerName>)> save_server_names;
  // Picks between a tick and a settings change that are ready together: below(2) is 0 or 1.
  std::function<std::uint64_t(std::uint64_t)> below;
  // Runs once when the watcher ends (the settings sender is gone).
  std::function<void()> on_end;
};

// Ends a watcher: no tick, listing or publish starts after stop() returns (one already on the
// blocking pool finishes without publishing).
class DeviceWatch {
 public:
  virtual ~DeviceWatch() = default;
  virtual void stop() = 0;
};

// Starts the watcher; it runs until the settings feed closes or stop(). The first tick comes at
// once; a late tick is not caught up.
std::shared_ptr<DeviceWatch> watch_devices(WatcherOptions options);

}  // namespace qb::devices
