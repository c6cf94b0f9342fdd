#pragma once
// Every outside address and key the application uses, fixed when the application is built
// (CMake cache variables QUIBBET_*; see src/net/CMakeLists.txt) and handed to each client by
// its constructor, so tests point them at 127.0.0.1. A few can be overridden when the
// application starts (`app_services`), for tests that run the whole application.
//
//   net::ServiceConfig cfg = net::built_in_services();   // the build's values
//   cfg.chat_url = "ws://127.0.0.1:" + std::to_string(port);  // a test's loopback peer

#include <functional>
#include <string>
#include <vector>

namespace qb::net {

struct ServiceConfig {
  // The tip service: REST and tip-session socket base ("https://host", no trailing path), and
  // the streamer's public site. Empty: the tip service is disabled in this build.
  std::string tip_api_base;
  std::string tip_site_base;
  // Update manifest address with {{target}}, {{arch}}, {{current_version}} placeholders; empty
  // disables updates ("UPDATES_DISABLED").
  std::string update_endpoint;
  std::string update_public_key;  // signature key of update packages
  // Usage signals; an empty app id sends nothing.
  std::string usage_app_id;
  std::string usage_endpoint;
  // Online search and clip queries; an empty key turns that search off.
  std::string freesound_base;
  std::string freesound_key;
  std::string giphy_base;
  std::string giphy_key;
  std::string clip_graphql_base;
  std::string clip_client_id;
  // The site whose clip pages the URL import recognises ("clips.", "www." and "m." forms too).
  std::string clip_site_domain;
  // Sockets of the chat and tip providers.
  std::string chat_url;
  std::string chat_host;  // the chat server's name in its PONG replies
  std::string streamelements_url;
  std::string streamlabs_url;

  // Tests only: their own loopback servers ("127.0.0.1:port") that downloads of outside
  // addresses may reach. Neither the build nor the environment sets it, so the application
  // refuses every local and private address there.
  std::vector<std::string> exempt_local_peers{};

  bool updates_enabled() const { return !update_endpoint.empty(); }
  bool tip_service_enabled() const { return !tip_api_base.empty(); }
};

// The values this build was configured with.
const ServiceConfig& built_in_services();

// `config` with the addresses the environment overrides (`env` reads a variable), for a test's
// loopback peers: QUIBBET_CHAT_URL the chat reader's server, QUIBBET_TIP_API_BASE the tip
// service (which it also turns on in a build without one).
ServiceConfig with_overrides(ServiceConfig config, const std::function<const char*(const char*)>& env);

// What the running application uses: the build's values with the environment's overrides, read
// once at the first call.
const ServiceConfig& app_services();

}  // namespace qb::net
