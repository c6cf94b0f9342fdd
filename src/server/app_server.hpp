#pragma once
// The local server wired to the application: the store's settings watch, library and media
// folder, the engine's plays, stops and pause, the status hub and the overlay broadcast.

#include <memory>

#include "runtime/runtime.hpp"
#include "server/ports.hpp"
#include "server/server.hpp"

namespace qb {
struct AppState;
struct Settings;
}  // namespace qb

namespace qb::server {

// The part of the settings the server follows.
ServerConfig server_config_of(const Settings& settings);

// Neighbours the application adds as they exist (the tip session, usage signals, the packs
// folder); each may be left empty.
struct AppServerHooks {
  std::function<void()> live_stop_all;
  std::function<std::string()> tip_url;
  std::function<void(std::string_view event, std::string_view properties)> analytics;
  std::function<Result<std::filesystem::path>()> packs_dir;
};

ServerDeps app_server_deps(std::shared_ptr<AppState> state, AppServerHooks hooks = {});

}  // namespace qb::server
