#pragma once
// The obs-websocket 5 client: connecting and identifying (with the OBS plug-in's own
// configuration as a second source of port and password), requests with their answers,
// reading messages by op code, and the OBS failures the user interface tells apart.
//
//   auto client = co_await obs::obs_connect(runtime, settings.obs);        // Result<ObsClient>
//   auto data = co_await obs::obs_request(*client, "GetVersion", json::Value::object());
//   co_await obs::close(*client);                                      // close frame, no code
//
// Nothing here applies a time limit: callers bound whole operations with time_limit.
// Coroutines take their arguments by reference; await them at once.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "json/value.hpp"
#include "net/ws_client.hpp"
#include "runtime/clock.hpp"
#include "store/settings/settings.hpp"

namespace qb::rt {
class Runtime;
}

namespace qb::obs {

// NoBrowserSource: OBS answers but lacks the Browser source plug-in (Debian's own OBS package),
// so the overlay cannot be added; the connection itself is fine.
enum class ObsErrorKind { Off, NotRunning, Password, Timeout, NoBrowserSource };

struct ObsError {
  ObsErrorKind kind = ObsErrorKind::NotRunning;
  rt::Duration timeout{0};  // Timeout only

  std::string text() const;
  Error error() const { return Error(text()); }
};

inline Error timeout_error(rt::Duration limit) { return ObsError{ObsErrorKind::Timeout, limit}.error(); }

// The first OBS failure in the chain, outermost first.
std::optional<ObsError> find_obs_error(const Error& e);
// "err.obsOff", "err.obsNotRunning", "err.obsPassword", "err.obsTimeout",
// "err.obsNoBrowserSource" or "err.obs".
std::string obs_error_key(const Error& e);

// What this application reads of the obs-websocket plug-in's configuration file.
struct ObsWebsocketConfig {
  std::optional<bool> server_enabled;
  std::optional<std::uint16_t> server_port;
  std::optional<bool> auth_required;
  std::string server_password;
};

// The folders OBS keeps its settings in: $XDG_CONFIG_HOME/obs-studio (else ~/.config/...), then
// Flathub's OBS's, which sees only its own sandboxed config folder. In each, OBS 30 and later keep
// the plug-in's settings in plugin_config/obs-websocket/config.json, OBS 28 and 29 in global.ini's
// section [OBSWebSocket].
std::vector<std::filesystem::path> obs_config_folders();
// That section of a global.ini text; none when the text has no such section or is not UTF-8.
// A value of the wrong form counts as absent.
std::optional<ObsWebsocketConfig> read_obs_global_ini(std::string_view text);
// In the first folder that holds either: the plug-in file where it exists, else global.ini; none
// unless `url` names this machine.
std::optional<ObsWebsocketConfig> read_obs_websocket_config(std::string_view url);
std::string obs_resolve_url(std::string_view url, const std::optional<ObsWebsocketConfig>& config);
std::vector<std::string> obs_password_candidates(const std::string& password,
                                                 const std::optional<ObsWebsocketConfig>& config);
// Base64(SHA-256(Base64(SHA-256(password + salt)) + challenge)).
std::string obs_auth_response(std::string_view password, std::string_view salt, std::string_view challenge);

// obs-websocket 5's op codes (the "op" of every message).
enum class OpCode : std::uint64_t {
  Hello = 0,
  Identify = 1,
  Identified = 2,
  Reidentify = 3,
  Event = 5,
  Request = 6,
  RequestResponse = 7,
  RequestBatch = 8,
  RequestBatchResponse = 9,
};

// {"op": op, "d": d}.
json::Value obs_message(OpCode op, json::Value d);
// Whether the message's "op" is `op` (a non-negative JSON integer).
bool is_op(const json::Value& message, OpCode op);
// A request (op 6) of `type` with `data` as its requestData, under a new request id.
struct ObsRequestMessage {
  std::string id;
  json::Value message;
};
ObsRequestMessage obs_request_message(std::string_view type, const json::Value& data);

// One identified connection, owned by the operation that opened it; dropping it closes it.
struct ObsClient {
  net::WsClient ws;
  // Sees each event (op 5) that a read skips over; none: events are dropped unseen.
  std::function<void(const json::Value&)> on_event = {};
};

boost::asio::awaitable<Result<ObsClient>> obs_connect(rt::Runtime& runtime, const ObsSettings& settings);
Error obs_connect_error(const net::WsConnectError& failure, const std::optional<ObsWebsocketConfig>& config);
Error obs_close_error(std::optional<std::uint16_t> code, const std::string& reason);
// The first message whose "op" is `op`; other messages and frames are skipped.
boost::asio::awaitable<Result<json::Value>> obs_read_message(ObsClient& client, OpCode op);
boost::asio::awaitable<Status> obs_send_json(ObsClient& client, const json::Value& value);
// Sends `data` as requestData and waits for the answer with the same request id; gives its
// responseData (null when absent).
boost::asio::awaitable<Result<json::Value>> obs_request(ObsClient& client, std::string_view type,
                                                        const json::Value& data);
// A close frame without a status code; the outcome is of no interest.
boost::asio::awaitable<void> close(ObsClient& client);

boost::asio::awaitable<Result<std::string>> get_current_program_scene(ObsClient& client);

struct ObsRequest {
  std::string type;
  json::Value data;
};
ObsRequest set_scene_item_enabled(const std::string& scene, std::int64_t item_id, bool enabled);
ObsRequest set_current_program_scene(const std::string& scene);
ObsRequest set_source_filter_enabled(const std::string& source, const std::string& filter, bool enabled);

// The port of the local server's base or overlay address; "The overlay server is not running".
Result<std::uint16_t> overlay_server_port(std::string_view base_url);

// Small readers of OBS answers.
const json::Value* member(const json::Value& v, std::string_view key);
std::optional<std::string> string_member(const json::Value& v, std::string_view key);
std::optional<bool> bool_member(const json::Value& v, std::string_view key);
// A JSON integer that fits a signed 64-bit number.
std::optional<std::int64_t> i64_member(const json::Value& v, std::string_view key);
// A non-negative JSON integer.
std::optional<std::uint64_t> u64_member(const json::Value& v, std::string_view key);
std::optional<double> number_member(const json::Value& v, std::string_view key);

}  // namespace qb::obs
