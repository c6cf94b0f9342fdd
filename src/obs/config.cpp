// The obs-websocket plug-in's own configuration: the port of the default address and a second
// password to try, read only for OBS on this machine.
#include <openssl/evp.h>

#include <charconv>
#include <utility>

#include "files/files.hpp"
#include "ids/ids.hpp"
#include "json/record.hpp"
#include "obs/session.hpp"
#include "paths/paths.hpp"
#include "text/text.hpp"
#include "url/url.hpp"

namespace qb::json {
// The keys are spelled as in the plug-in's config.json. read_obs_global_ini fills the same struct
// from the differently spelled keys of global.ini, so the address and password functions below
// need not know which file the settings came from.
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

// Compares text only and looks nothing up, so this computer's network name or LAN address does not
// count. The IPv6 loopback is matched with its brackets, the way a URL writes it.
bool is_this_machine(std::string_view host) {
  return text::ascii_iequals(host, "localhost") || host == "127.0.0.1" || host == "[::1]";
}

// An empty address counts as local because obs_resolve_url turns it into kDefaultUrl. One that
// does not parse, or has no host, counts as another machine, and then no configuration is read for
// it.
bool names_this_machine(std::string_view url) {
  std::string trimmed = text::trim(url);
  if (trimmed.empty()) return true;
  auto parsed = qb::url::parse_url(trimmed);
  return parsed && parsed->host && is_this_machine(*parsed->host);
}

std::string base64(const std::uint8_t* data, std::size_t len) {
  // Four characters for every three bytes begun: a 32-byte hash gives 4 * (34 / 3) = 44.
  // EVP_EncodeBlock also writes a zero after them, which falls on the string's own terminator.
  std::string out(4 * ((len + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(len));
  out.resize(static_cast<std::size_t>(n));
  return out;
}
}  // namespace

std::vector<std::filesystem::path> obs_config_folders() {
  return {paths::config_home() / "obs-studio",
          paths::home_dir() / ".var" / "app" / "com.obsproject.Studio" / "config" / "obs-studio"};
}

// Walks the text line by line and takes keys only while inside [OBSWebSocket]. Gives nothing for
// text that is not UTF-8 or lacks that section; a section without usable keys still gives a
// config, with those fields unset.
std::optional<ObsWebsocketConfig> read_obs_global_ini(std::string_view text) {
  // With the byte order mark left in place, a section header on the very first line would not be
  // recognised.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  if (!text::is_valid_utf8(text)) return std::nullopt;
  bool in_section = false, found = false;
  ObsWebsocketConfig config;
  // Only the first value of a key counts, as OBS itself reads it.
  bool seen_enabled = false, seen_port = false, seen_auth = false, seen_password = false;
  auto flag = [](std::string_view v) -> std::optional<bool> {
    if (v == "true") return true;
    if (v == "false") return false;
    return std::nullopt;
  };
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = text::trim_blanks(line);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      in_section = line == "[OBSWebSocket]";
      found = found || in_section;
      continue;
    }
    const std::size_t eq = line.find('=');
    if (!in_section || eq == std::string_view::npos) continue;
    const std::string_view key = text::trim_blanks(line.substr(0, eq));
    const std::string_view value = text::trim_blanks(line.substr(eq + 1));
    // The exchange runs only once the key has matched, and marks it seen even if its value is
    // unusable: "ServerEnabled=maybe" followed by "ServerEnabled=true" leaves the field unset.
    if (key == "ServerEnabled" && !std::exchange(seen_enabled, true)) {
      config.server_enabled = flag(value);
    } else if (key == "AuthRequired" && !std::exchange(seen_auth, true)) {
      config.auth_required = flag(value);
    } else if (key == "ServerPort" && !std::exchange(seen_port, true)) {
      unsigned port = 0;
      auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
      // The whole value has to be a number that fits a port: "4455x", "70000" and an empty value
      // all leave the port unset. 0 passes here and is ignored by obs_resolve_url.
      if (ec == std::errc() && p == value.data() + value.size() && port <= 65535)
        config.server_port = static_cast<std::uint16_t>(port);
    } else if (key == "ServerPassword" && !std::exchange(seen_password, true)) {
      config.server_password = std::string(value);
    }
  }
  if (!found) return std::nullopt;
  return config;
}

// Tries the folders in the order of obs_config_folders, and the first file that can be read
// settles the answer, even when its content yields nothing. The caller's address is checked first,
// because these settings say nothing about OBS on another computer.
std::optional<ObsWebsocketConfig> read_obs_websocket_config(std::string_view url) {
  if (!names_this_machine(url)) return std::nullopt;
  // obs-websocket 5.3 and later (OBS 30) keep their own file; before that (OBS 28 and 29) the
  // settings sit in OBS's global.ini. Where the file exists it alone counts: OBS 30 leaves the
  // old section behind, stale, when it moves the settings over.
  for (const auto& folder : obs_config_folders()) {
    auto text = files::read_optional(folder / "plugin_config" / "obs-websocket" / "config.json");
    if (text && *text) {
      auto config = json::read_text<ObsWebsocketConfig>(**text);
      if (!config) return std::nullopt;
      return *config;
    }
    auto ini = files::read_optional(folder / "global.ini");
    if (ini && *ini) return read_obs_global_ini(**ini);
  }
  return std::nullopt;
}

std::string obs_resolve_url(std::string_view url, const std::optional<ObsWebsocketConfig>& config) {
  std::string address = text::trim(url);
  if (address.empty()) address = kDefaultUrl;
  if (!config || !config->server_port || *config->server_port == 0 || *config->server_port == 4455) return address;
  // The default port, under any name of this machine, follows OBS to the port it moved to.
  constexpr std::string_view scheme = "ws://", port = ":4455";
  std::string_view bare = address;
  while (bare.ends_with('/')) bare.remove_suffix(1);
  // The length test comes first so that scheme and port cannot overlap and at least one character
  // is left for the host; otherwise the subtraction below could wrap around.
  if (bare.size() <= scheme.size() + port.size() || !text::ascii_iequals(bare.substr(0, scheme.size()), scheme) ||
      !bare.ends_with(port))
    return address;
  const std::string_view host = bare.substr(scheme.size(), bare.size() - scheme.size() - port.size());
  if (!is_this_machine(host)) return address;
  return "ws://" + std::string(host) + ":" + std::to_string(*config->server_port);
}

// The order is the order to try them in: the user's own password, then the one from OBS's
// configuration. An equal or empty one is left out, so the list holds none, one or two entries.
std::vector<std::string> obs_password_candidates(const std::string& password,
                                                 const std::optional<ObsWebsocketConfig>& config) {
  std::vector<std::string> out;
  if (!password.empty()) out.push_back(password);
  if (config && !config->server_password.empty() && config->server_password != password)
    out.push_back(config->server_password);
  return out;
}

// The second hash runs over the 44 base64 characters of the first, not its 32 raw bytes, with the
// challenge appended. OBS computes the same value on its side, so the order of the joined parts
// and both encodings must stay exactly so.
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
