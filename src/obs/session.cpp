/*
 * Speaks the client side of the obs-websocket protocol, from opening a connection to matching an
 * answer to its request. obs_connect chooses the address and the password candidates, and
 * connect_once runs one handshake with them: Hello in, Identify out, Identified in. On an
 * identified client, obs_request sends a message and reads until the answer with its id arrives.
 * Reading goes through obs_read_message, which drops what its caller did not ask for, so a client
 * serves one reader at a time. Which password worked in place of the stored one is shared by all
 * connections of the process, under a lock.
 */
#include "obs/session.hpp"

#include <fmt/format.h>

#include <mutex>

#include "ids/ids.hpp"
#include "json/parse.hpp"
#include "json/record.hpp"
#include "log/log.hpp"

namespace qb::obs {

namespace asio = boost::asio;

const json::Value* member(const json::Value& v, std::string_view key) { return v.find(key); }

// Like the typed readers below, gives nullopt both for a missing key and for a value of another
// type, so callers can't tell the two apart.
std::optional<std::string> string_member(const json::Value& v, std::string_view key) {
  const auto* m = v.find(key);
  if (!m || !m->is_string()) return std::nullopt;
  return m->as_string();
}
std::optional<bool> bool_member(const json::Value& v, std::string_view key) {
  const auto* m = v.find(key);
  if (!m || !m->is_bool()) return std::nullopt;
  return m->as_bool();
}
// Takes both integer kinds, as a number may be held as u64. One above INT64_MAX gives nullopt
// rather than wrapping to a negative.
std::optional<std::int64_t> i64_member(const json::Value& v, std::string_view key) {
  const auto* m = v.find(key);
  if (!m) return std::nullopt;
  if (m->kind() == json::Kind::i64) return m->as_i64();
  if (m->kind() == json::Kind::u64 && m->as_u64() <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(m->as_u64());
  return std::nullopt;
}
std::optional<std::uint64_t> u64_member(const json::Value& v, std::string_view key) {
  const auto* m = v.find(key);
  if (!m || m->kind() != json::Kind::u64) return std::nullopt;
  return m->as_u64();
}
std::optional<double> number_member(const json::Value& v, std::string_view key) {
  const auto* m = v.find(key);
  if (!m || !m->is_number()) return std::nullopt;
  return m->as_number();
}

json::Value obs_message(OpCode op, json::Value d) {
  json::Value message = json::Value::object();
  message["op"] = static_cast<std::uint64_t>(op);
  message["d"] = std::move(d);
  return message;
}

// A message with no "op", or one that is not a u64, matches no op code: an empty optional never
// equals a value.
bool is_op(const json::Value& message, OpCode op) {
  return u64_member(message, "op") == static_cast<std::uint64_t>(op);
}

// The id goes into the message and back to the caller, who needs it to recognise the answer. The
// fresh UUID keeps two requests of the same type apart.
ObsRequestMessage obs_request_message(std::string_view type, const json::Value& data) {
  std::string id = fmt::format("trune-{}-{}", type, ids::uuid_v4());
  json::Value d = json::Value::object();
  d["requestType"] = std::string(type);
  d["requestId"] = id;
  d["requestData"] = data;
  return {std::move(id), obs_message(OpCode::Request, std::move(d))};
}

Error obs_connect_error(const net::WsConnectError& failure, const std::optional<ObsWebsocketConfig>& config) {
  using K = net::WsConnectError::Kind;
  // OBS that is quitting still takes a connection for a moment and resets it unanswered: as a
  // refusal, it is OBS not open.
  if (failure.kind == K::Refused || failure.kind == K::Ended) {
    // Only a config that explicitly says the server is disabled counts as Off. With no config, or
    // one that leaves the flag unset, the failure is NotRunning.
    bool off = config && config->server_enabled && !*config->server_enabled;
    return ObsError{off ? ObsErrorKind::Off : ObsErrorKind::NotRunning}.error();
  }
  if (failure.kind == K::InvalidUrl) return Error("Invalid OBS WebSocket URL: " + failure.description);
  return Error("Could not connect to OBS: " + failure.description);
}

// The wording matters: cut_before_answering in probe.cpp looks for texts starting with "OBS closed
// the connection" or "Lost connection to OBS" to decide whether to ask again. Code 4009, a failed
// authentication, becomes a typed error instead, which obs_connect uses to try the next password.
Error obs_close_error(std::optional<std::uint16_t> code, const std::string& reason) {
  if (!code) return Error("OBS closed the connection");
  if (*code == 4009) return ObsError{ObsErrorKind::Password}.error();
  if (!reason.empty()) return Error(fmt::format("OBS closed the connection ({}): {}", *code, reason));
  return Error(fmt::format("OBS closed the connection ({})", *code));
}

// Returns the first message with the op code asked for. Events met on the way go to on_event if it
// is set, and other messages are dropped. There is no time limit here, so a caller that needs one
// must set it around the call, as obs_probe does.
asio::awaitable<Result<json::Value>> obs_read_message(ObsClient& client, OpCode op) {
  for (;;) {
    net::WsMessage m = co_await client.ws.read();
    switch (m.kind) {
      case net::WsMessage::Kind::Text: {
        auto value = json::parse(m.data);
        if (!value) co_return fail(value.error().to_error().context("OBS sent invalid JSON"));
        if (is_op(*value, op)) co_return std::move(*value);
        if (is_op(*value, OpCode::Event) && client.on_event) client.on_event(*value);
        break;
      }
      case net::WsMessage::Kind::Close: co_return fail(obs_close_error(m.close_code, m.data));
      case net::WsMessage::Kind::End: co_return fail("OBS closed the connection");
      case net::WsMessage::Kind::Error: co_return fail("Lost connection to OBS: " + m.data);
      default: break;  // binary, ping, pong
    }
  }
}

asio::awaitable<Status> obs_send_json(ObsClient& client, const json::Value& value) {
  const std::string text = json::write_compact(value);
  auto sent = co_await client.ws.send_text(text);
  if (!sent) co_return fail(sent.error().context("Lost connection to OBS"));
  co_return Status{};
}

// The result of the close is ignored: the caller is done with the connection whichever way it
// ends.
asio::awaitable<void> close(ObsClient& client) {
  const std::string no_reason;
  (void)co_await client.ws.close(std::nullopt, no_reason);
}

namespace {

// One connection and one handshake, trying at most one password. `next` is the caller's index into
// the candidates and moves on only when OBS asks for a password, so it also tells the caller
// whether one was sent.
asio::awaitable<Result<ObsClient>> connect_once(rt::Runtime& runtime, const std::string& address,
                                                const std::optional<ObsWebsocketConfig>& config,
                                                const std::vector<std::string>& candidates, std::size_t& next) {
  const net::WsConnectOptions options{.url = address};
  auto ws = co_await net::WsClient::connect(runtime, options);
  if (!ws) co_return fail(obs_connect_error(ws.error(), config));
  ObsClient client{std::move(*ws), {}};
  auto hello = co_await obs_read_message(client, OpCode::Hello);
  if (!hello) co_return fail(hello.error());

  json::Value identify = json::Value::object();
  identify["rpcVersion"] = 1;
  // A mask of 0 subscribes to no events, so the connection carries little besides answers.
  identify["eventSubscriptions"] = 0;
  const json::Value empty;
  const json::Value* d = hello->find("d");
  // OBS sends "authentication" in its Hello only when it wants a password; without it, Identify
  // goes out with none.
  if (const json::Value* auth = d ? d->find("authentication") : nullptr) {
    // No candidate left, or none to begin with: reported as a password failure without sending
    // Identify.
    if (next == candidates.size()) {
      co_await close(client);
      co_return fail(ObsError{ObsErrorKind::Password}.error());
    }
    // Moved on before the answer is known, so after a refusal `next` already points at the
    // following candidate.
    const std::string& candidate = candidates[next++];
    identify["authentication"] = obs_auth_response(candidate, string_member(*auth, "salt").value_or(""),
                                                   string_member(*auth, "challenge").value_or(""));
  }
  const json::Value message = obs_message(OpCode::Identify, std::move(identify));
  if (auto sent = co_await obs_send_json(client, message); !sent) co_return fail(sent.error());
  auto identified = co_await obs_read_message(client, OpCode::Identified);
  if (!identified) co_return fail(identified.error());
  co_return std::move(client);
}

// The password of OBS's own settings that worked where the stored one did not, kept beside the
// stored one it stood in for: from then on it is tried first, so that OBS does not log a failed
// login at every connection of the run. Digests only, never the texts.
class FoundPassword {
 public:
  // Swaps the two candidates when the second is the one found for the first at this address.
  void order(const std::string& address, std::vector<std::string>& candidates) {
    if (candidates.size() != 2) return;
    std::lock_guard g(mu_);
    // Candidate 0 must still be the stored password here, so this runs before any connection. A
    // changed address or stored password no longer matches, and the order stays as it was.
    if (address_ == address && stored_ == digest(candidates[0]) && found_ == digest(candidates[1]))
      std::swap(candidates[0], candidates[1]);
  }
  // After a connection identified with candidate `used` (0-based) of the list as `order` left it.
  void worked(const std::string& address, const std::vector<std::string>& candidates, const std::string& stored,
              std::size_t used) {
    // With a single candidate there is no order to learn, and what was found earlier is kept.
    if (candidates.size() != 2 || used >= 2) return;
    std::lock_guard g(mu_);
    if (candidates[used] == stored) {
      address_.clear();  // the stored one works (again)
      stored_.clear();
      found_.clear();
    } else {
      // Also reached when the swapped-in password works again, which just writes the same record
      // anew.
      address_ = address;
      stored_ = digest(stored);
      found_ = digest(candidates[used]);
    }
  }

 private:
  static std::string digest(const std::string& s) {
    auto d = ids::sha256(s);
    return std::string(d.begin(), d.end());
  }
  std::mutex mu_;
  // Set and cleared together under mu_. Empty means nothing was found, and matches nothing since a
  // digest is never empty.
  std::string address_, stored_, found_;
};

FoundPassword& found_password() {
  static FoundPassword found;
  return found;
}

}  // namespace

// The config is read anew for each call, so a changed address or password in it is seen at the
// next connection.
asio::awaitable<Result<ObsClient>> obs_connect(rt::Runtime& runtime, const ObsSettings& settings) {
  const auto config = read_obs_websocket_config(settings.url);
  const std::string address = obs_resolve_url(settings.url, config);
  auto candidates = obs_password_candidates(settings.password, config);
  found_password().order(address, candidates);
  std::size_t next = 0;
  for (;;) {
    auto client = co_await connect_once(runtime, address, config, candidates, next);
    if (client) {
      // next - 1 is the candidate sent last. At 0 OBS asked for no password, so nothing was learnt
      // about any.
      if (next > 0) found_password().worked(address, candidates, settings.password, next - 1);
      co_return client;
    }
    auto kind = find_obs_error(client.error());
    // Only a refused password is worth another connection; other failures return at once. With two
    // candidates, a first refusal leaves next at 1 and, as 1 < 2, the loop connects again with the
    // second. A second refusal leaves next at 2 and its error is returned.
    if (kind && kind->kind == ObsErrorKind::Password && next > 0 && next < candidates.size()) {
      log::info("obs", "OBS rejected password {} of {}, trying the next", next, candidates.size());
      continue;
    }
    co_return client;
  }
}

// Sends one request and waits for its own answer. Two requests running at once on the same client
// would read and drop each other's answers, so they must follow one another.
asio::awaitable<Result<json::Value>> obs_request(ObsClient& client, std::string_view type, const json::Value& data) {
  const auto [id, message] = obs_request_message(type, data);
  if (auto sent = co_await obs_send_json(client, message); !sent) co_return fail(sent.error());
  for (;;) {
    auto answer = co_await obs_read_message(client, OpCode::RequestResponse);
    if (!answer) co_return fail(answer.error());
    const json::Value* ad = answer->find("d");
    // An answer without an id, or with that of another request, is skipped.
    if (!ad || string_member(*ad, "requestId") != id) continue;
    const json::Value* status = ad->find("requestStatus");
    // A missing status or "result" counts as failure; success without "responseData" gives a
    // default Value.
    if (status && bool_member(*status, "result") == true) {
      const json::Value* data_out = ad->find("responseData");
      co_return data_out ? *data_out : json::Value();
    }
    std::string why;
    // OBS's own comment is preferred. Without one the text falls back to the code, as in "OBS
    // GetVersion failed: code 600", or code 0 when there is none.
    if (auto comment = status ? string_member(*status, "comment") : std::nullopt; comment && !comment->empty())
      why = *comment;
    else why = fmt::format("code {}", status ? i64_member(*status, "code").value_or(0) : 0);
    co_return fail(fmt::format("OBS {} failed: {}", type, why));
  }
}

asio::awaitable<Result<std::string>> get_current_program_scene(ObsClient& client) {
  const json::Value empty = json::Value::object();
  auto r = co_await obs_request(client, "GetCurrentProgramScene", empty);
  if (!r) co_return fail(r.error());
  // Either key may hold the name; an empty one is passed over like a missing one.
  for (const char* key : {"sceneName", "currentProgramSceneName"})
    if (auto s = string_member(*r, key); s && !s->empty()) co_return *s;
  co_return fail("OBS has no current program scene");
}

// Like the two builders below, only pairs a request type with its data; nothing is sent here. The
// item id means something only within its scene, so the two must belong together.
ObsRequest set_scene_item_enabled(const std::string& scene, std::int64_t item_id, bool enabled) {
  json::Value d = json::Value::object();
  d["sceneName"] = scene;
  d["sceneItemId"] = item_id;
  d["sceneItemEnabled"] = enabled;
  return {"SetSceneItemEnabled", std::move(d)};
}
ObsRequest set_current_program_scene(const std::string& scene) {
  json::Value d = json::Value::object();
  d["sceneName"] = scene;
  return {"SetCurrentProgramScene", std::move(d)};
}
ObsRequest set_source_filter_enabled(const std::string& source, const std::string& filter, bool enabled) {
  json::Value d = json::Value::object();
  d["sourceName"] = source;
  d["filterName"] = filter;
  d["filterEnabled"] = enabled;
  return {"SetSourceFilterEnabled", std::move(d)};
}

}  // namespace qb::obs
