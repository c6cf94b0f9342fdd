#pragma once
// One bound server instance as its router, handlers and sockets share it. Heavy (Asio):
// included only by the server's own .cpp files.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "runtime/channels.hpp"
#include "runtime/line_limit.hpp"
#include "runtime/runtime.hpp"
#include "server/access.hpp"
#include "server/clients.hpp"
#include "server/frame_first.hpp"
#include "server/library_cache.hpp"
#include "server/play_keys.hpp"
#include "server/server.hpp"
#include "server/settings_view.hpp"

namespace qb::server {

namespace asio = boost::asio;

struct ServerContext {
  rt::Runtime& runtime;
  ServerDeps deps;
  ServerOptions options;
  std::unique_ptr<SettingsView> settings;
  rt::WatchReceiver<bool> stop;  // copied by every socket task
  OverlayClients clients;
  FailedTokenTable failed;
  std::uint16_t port;
  std::filesystem::path media_dir;
  std::optional<std::filesystem::path> packs_media_dir;
  LibraryCache library{};
  WidgetPages widget_pages{};
  FrameFirst frame_first{};
  // Each play sent to a page gets a key of that page's own for its media's lane.
  PlayKeys play_keys{*options.clock, options.play_key_life};
  // The usage events already recorded: the server task's, shared by every instance it binds.
  std::shared_ptr<ApiUseFlags> api_use = std::make_shared<ApiUseFlags>();
  // A burst of plays can make every overlay page lag at once: one line each 10 s tells them all.
  rt::LineLimit lag_lines{*options.clock, std::chrono::seconds(10)};
  // A program reopening sockets in a loop pushes a page out on every try.
  rt::LineLimit pushed_out_lines{*options.clock, std::chrono::seconds(10)};
  // Any page on the socket can send junk as fast as it likes.
  rt::LineLimit reply_lines{*options.clock, std::chrono::seconds(10)};

  ServerServices& services() { return *deps.services; }
  plays::PlayPort& plays() { return *deps.plays; }
};

}  // namespace qb::server
