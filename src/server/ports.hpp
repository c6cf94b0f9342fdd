#pragma once
// What the local server needs of the rest of the application besides its plays (the play port,
// `plays/port.hpp`), as small interfaces: the shell wires the real store, status hub, tip session
// and analytics behind them, and tests pass fakes.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "overlay/protocol.hpp"
#include "runtime/channels.hpp"

namespace qb::server {

// The settings the server depends on, taken from one saved `Settings` value
// (`settings_copies::server_config_of`, which fills it whole: no member has a default).
struct ServerConfig {
  std::uint16_t overlay_port;
  bool remote_enabled;
  std::string remote_token;
  bool portrait;  // stage.canvas is "portrait"
  OverlayStage stage;
  bool operator==(const ServerConfig&) const = default;
};

// One receiver of the settings watch. Safe to call from any thread.
class SettingsView {
 public:
  virtual ~SettingsView() = default;
  // The current value, leaving its version unseen.
  virtual ServerConfig current() = 0;
  // The same without a copy: the access rules read it on every request.
  virtual std::shared_ptr<const ServerConfig> shared() { return std::make_shared<const ServerConfig>(current()); }
  // The current value, marking its version seen.
  virtual ServerConfig take() = 0;
  virtual bool has_changed() = 0;
  virtual bool closed() = 0;
  // Called (from any thread, outside locks) whenever a new version may be there or it closed.
  virtual void set_waker(rt::Waker waker) = 0;
};

// The settings watch: every subscription counts the current version as seen.
class SettingsSource {
 public:
  virtual ~SettingsSource() = default;
  virtual std::unique_ptr<SettingsView> subscribe() = 0;
};

// One card as the local API sees it.
struct LibraryCard {
  std::string id;
  std::string name;
  std::string emoji;
  std::string color;
  std::vector<std::string> tags;
  bool has_sound = false;
  bool has_visual = false;
  bool operator==(const LibraryCard&) const = default;
};

// The parts of the status record the server writes and reads.
struct ServerStatusView {
  std::string overlay_url;
  std::string server_base;
  std::optional<std::string> remote_url;
  std::optional<std::string> server_error;
  bool operator==(const ServerStatusView&) const = default;
};

class ServerServices {
 public:
  virtual ~ServerServices() = default;

  // Store: a copy of the library in board order; the media folder; the packs folder.
  virtual std::vector<LibraryCard> library() = 0;
  // A number that changes with every saved library change, taken before library() so what is
  // made from that copy can be kept until it changes; none: unknown, nothing is kept.
  virtual std::optional<std::uint64_t> library_version() { return std::nullopt; }
  virtual std::filesystem::path media_dir() = 0;
  virtual Result<std::filesystem::path> packs_dir() = 0;

  // Status hub setters (each stores and emits only on change).
  virtual void status_set_server_started(const std::string& overlay_url, const std::optional<std::string>& remote_url,
                                         std::uint16_t port) = 0;
  virtual void status_set_server_error(const std::string& message) = 0;
  virtual void status_clear_overlay_url() = 0;
  virtual void status_set_overlay_url(const std::string& url) = 0;
  virtual void status_set_remote_url(const std::optional<std::string>& url) = 0;
  virtual void status_set_remote_error(const std::optional<std::string>& error) = 0;
  // The audio states of the connected overlay pages in ascending client-id order; called with
  // the client registry locked (registry lock before the status lock).
  virtual void status_set_overlay_clients(const std::vector<std::string>& states) = 0;
  virtual ServerStatusView status_snapshot() = 0;

  // Tip session: the tip page address, empty when there is none.
  virtual std::string tip_url() = 0;
  // Usage signals; `properties_json` is a JSON object.
  virtual void analytics_record(std::string_view event, std::string_view properties_json) = 0;
};

// The worst audio state of the pages, from states in ascending client-id order: "running" only
// when every page runs; among equal ranks the last; none without pages.
std::optional<std::string> summarize_overlay_audio(const std::vector<std::string>& states);

}  // namespace qb::server
