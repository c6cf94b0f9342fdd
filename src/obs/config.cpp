// The obs-websocket plug-in's own configuration: the port of the default address and a second
// password to try, read only for OBS on this machine.
#include <openssl/evp.h>

#include "url/url.hpp"
#include "files/files.hpp"
#include "ids/ids.hpp"
#include "json/record.hpp"
#include "obs/session.hpp"
#include "paths/paths.hpp"
#include "text/text.hpp"

namespace qb::json {
template <>
struct Record<obs::ObsWebsocketConfig> {
  static constexpr std::string_view name = "ObsWebsocketConfig";
  static constexpr auto fields =
      std::tuple{field("server_enabled", &obs::ObsWebsocketConfig::server_enabled).optional(),
                 field("server_port", &obs::ObsWebsocketConfig::server_port).optional(),
                 field("auth_required", &obs::ObsWebsocketConfig::auth_required).optional(),
                 field("server_password", &obs::ObsWebsocketConfig::server_password)};
};
}  // namespace qb::json

namespace qb::obs {

namespace {
constexpr std::string_view kDefaultUrl = "ws://127.0.0.1:4455";

bool names_this_machine(std::string_view url) {
  std::string trimmed = text::trim(url);
  if (trimmed.empty()) return true;
  auto parsed = qb::url::parse_url(trimmed);
  if (!parsed || !parsed->host) return false;
  const std::string& h = *parsed->host;
  return text::ascii_iequals(h, "localhost") || h == "127.0.0.1" || h == "[::1]";
}

std::string base64(const std::uint8_t* data, std::size_t len) {
  std::string out(4 * ((len + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(len));
  out.resize(static_cast<std::size_t>(n));
  return out;
}
}  // namespace

std::optional<std::filesystem::path> websocket_config_path() {
  auto root = paths::config_home();
  if (root.empty()) return std::nullopt;
  return root / "obs-studio" / "plugin_config" / "obs-websocket" / "config.json";
}

std::optional<ObsWebsocketConfig> read_obs_websocket_config(std::string_view url) {
  if (!names_this_machine(url)) return std::nullopt;
  auto path = websocket_config_path();
  if (!path) return std::nullopt;
  auto text = files::read_optional(*path);
  if (!text || !*text) return std::nullopt;
  auto config = json::read_text<ObsWebsocketConfig>(**text);
  if (!config) return std::nullopt;
  return *config;
}

std::string obs_resolve_url(std::string_view url, const std::optional<ObsWebsocketConfig>& config) {
  std::string address = text::trim(url);
  if (address.empty()) address = kDefaultUrl;
  if (config && config->server_port && *config->server_port != 0 && *config->server_port != 4455) {
    std::string_view bare = address;
    while (bare.ends_with('/')) bare.remove_suffix(1);
    if (bare == kDefaultUrl) return "ws://127.0.0.1:" + std::to_string(*config->server_port);
  }
  return address;
}

std::vector<std::string> obs_password_candidates(const std::string& password,
                                                 const std::optional<ObsWebsocketConfig>& config) {
  std::vector<std::string> out;
  if (!password.empty()) out.push_back(password);
  if (config && !config->server_password.empty() && config->server_password != password)
    out.push_back(config->server_password);
  return out;
}

std::string obs_auth_response(std::string_view password, std::string_view salt, std::string_view challenge) {
  auto first = ids::sha256(std::string(password) + std::string(salt));
  std::string secret = base64(first.data(), first.size());
  auto second = ids::sha256(secret + std::string(challenge));
  return base64(second.data(), second.size());
}

Result<std::uint16_t> overlay_server_port(std::string_view base_url) {
  auto parsed = qb::url::parse_url(base_url);
  if (!parsed) return fail("The overlay server is not running");
  if (parsed->port) return *parsed->port;
  const std::string& s = parsed->scheme;
  if (s == "http" || s == "ws") return 80;
  if (s == "https" || s == "wss") return 443;
  if (s == "ftp") return 21;
  return fail("The overlay server is not running");
}

}  // namespace qb::obs
