#pragma once
// The live module: the session with the Quibbet Tips service and the streamer account there (the
// StreamElements and Streamlabs listeners are `tips`).
// The tip session as the application builds it: the device's own credential, the build's
// service addresses, the real engine, the overlay broadcast and the status hub.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "live/service.hpp"
#include "overlay/protocol.hpp"

namespace qb::engine {
class Engine;
}
namespace qb::status {
class StatusHub;
}
namespace qb::net {
struct ServiceConfig;
}

namespace qb::live {

struct LiveAppParts {
  std::filesystem::path data_dir;
  std::shared_ptr<status::EventSink> events;
  std::shared_ptr<store::Store> store;
  std::shared_ptr<engine::Engine> engine;
  std::shared_ptr<status::StatusHub> status;
  std::shared_ptr<OverlayBroadcast> overlay;
  rt::Runtime* runtime = nullptr;
  const net::ServiceConfig* services = nullptr;  // none: the build's addresses
  std::string app_version;                       // sent with every request to the tip service
  std::function<void(std::string_view event, json::Value properties)> analytics;
  // The rating prompt's counter, shared with the OBS stream watcher.
  std::function<void()> count_stream_end;
};

std::shared_ptr<LiveService> state_for_app(LiveAppParts parts);

}  // namespace qb::live
