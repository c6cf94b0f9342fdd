#pragma once
// The local server wired to the application: the store's settings watch, library and media
// folder, the play control as its play port (plays, stops, pause), the status hub and the
// overlay broadcast.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "server/server.hpp"

namespace qb {
struct AppState;
}  // namespace qb

namespace qb::shell {

// Neighbours the application adds as they exist (the tip session, usage signals, the packs
// folder); each may be left empty.
struct ServerHooks {
  std::function<std::string()> tip_url;
  std::function<void(std::string_view event, std::string_view properties)> analytics;
  std::function<Result<std::filesystem::path>()> packs_dir;
};

// `state` carries its play control (`plays`).
server::ServerDeps server_deps(std::shared_ptr<AppState> state, ServerHooks hooks = {});

}  // namespace qb::shell
