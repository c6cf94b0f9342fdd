/*
 * Plays the server side of the obs-websocket protocol for tests. Each connection runs serve(),
 * which sends Hello and then answers messages by their op code until the peer closes or a hook
 * ends it. What arrives is stored under mu_, and the accessors hand copies to the test's thread.
 * The public settings, handlers and hooks are read without that lock, so a test sets them before a
 * connection gets to use them.
 */
#include "obs/fake_obs.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include "json/parse.hpp"
#include "json/record.hpp"

namespace qb::obs::testing {

namespace {
std::string b64_sha256(const std::string& in) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(in.data()), in.size(), digest);
  // The 32 digest bytes encode to 44 characters and a terminating NUL, which fit in 64. The
  // returned count leaves the NUL out.
  unsigned char out[64];
  int n = EVP_EncodeBlock(out, digest, SHA256_DIGEST_LENGTH);
  return std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
}

std::string text(const json::Value& v) { return json::write_compact(v); }

// obs-websocket 5's EventSubscription bits.
constexpr std::uint64_t kGeneral = 1 << 0, kConfig = 1 << 1, kScenes = 1 << 2, kInputs = 1 << 3, kFilters = 1 << 5,
                        kOutputs = 1 << 6, kSceneItems = 1 << 7;
// Bits 0 to 10, that is 2047.
constexpr std::uint64_t kAllLowVolume = (1 << 11) - 1;

// The category of the events the tests send; none for one this table lacks.
std::uint64_t category(const std::string& type) {
  static const std::map<std::string, std::uint64_t> table = {
      {"ExitStarted", kGeneral},
      {"CurrentProfileChanged", kConfig},
      {"CurrentProgramSceneChanged", kScenes},
      {"SceneNameChanged", kScenes},
      {"SceneRemoved", kScenes},
      {"InputNameChanged", kInputs},
      {"SourceFilterNameChanged", kFilters},
      {"StreamStateChanged", kOutputs},
      {"RecordStateChanged", kOutputs},
      {"SceneItemEnableStateChanged", kSceneItems},
  };
  auto it = table.find(type);
  // Zero matches no subscription mask, so event() holds back a type the table lacks.
  return it == table.end() ? 0 : it->second;
}

// Keeps a missing or unusable field apart from an explicit 0, which subscribes to nothing.
// Identify turns nullopt into the default mask; Reidentify leaves the old mask alone.
std::optional<std::uint64_t> subscription(const json::Value& d) {
  const json::Value* s = d.find("eventSubscriptions");
  if (!s || s->kind() != json::Kind::u64) return std::nullopt;
  return s->as_u64();
}
}  // namespace

// The inner result is used as Base64 text, not as raw digest bytes, when the challenge is
// appended.
std::string expected_auth(const std::string& password, const std::string& salt, const std::string& challenge) {
  return b64_sha256(b64_sha256(password + salt) + challenge);
}

void FakeObs::start() {
  server_ = std::make_unique<netkit::WsServer>([this](netkit::WsPeer& peer) { serve(peer); });
}

FakeObs::~FakeObs() { server_.reset(); }

std::string FakeObs::url() const { return server_->url(); }
std::uint16_t FakeObs::port() const { return server_->port(); }
std::size_t FakeObs::connections() const { return server_->requests().size(); }

// Malformed messages end with wanted at 0 and are counted as unsubscribed.
bool FakeObs::event(netkit::WsPeer& peer, const std::string& message) {
  auto v = json::parse(message);
  const json::Value* d = v ? v->find("d") : nullptr;
  const json::Value* type = d ? d->find("eventType") : nullptr;
  const std::uint64_t wanted = type && type->is_string() ? category(type->as_string()) : 0;
  {
    std::lock_guard g(mu_);
    auto it = subscriptions_.find(&peer);
    // RecordStateChanged has mask 64: with the default 2047 the AND gives 64 and it is sent, with
    // a subscription of 4 it gives 0 and it is held back.
    if (wanted == 0 || it == subscriptions_.end() || (it->second & wanted) == 0) {
      ++unsubscribed_;
      return false;
    }
  }
  // Sent after the lock is released, so a slow peer does not block the accessors.
  peer.send_text(message);
  return true;
}

std::size_t FakeObs::unsubscribed_events() const {
  std::lock_guard g(mu_);
  return unsubscribed_;
}

std::vector<Received> FakeObs::requests() const {
  std::lock_guard g(mu_);
  return requests_;
}
std::vector<std::string> FakeObs::request_types() const {
  std::vector<std::string> out;
  // requests() takes mu_ itself; holding it here as well would deadlock.
  for (const auto& r : requests()) out.push_back(r.type);
  return out;
}
std::vector<json::Value> FakeObs::identifies() const {
  std::lock_guard g(mu_);
  return identifies_;
}
std::vector<json::Value> FakeObs::reidentifies() const {
  std::lock_guard g(mu_);
  return reidentifies_;
}
// Counts all requests since the start, so a caller waiting for a new one passes the earlier count
// plus one. Returns false if 20 seconds pass first.
bool FakeObs::wait_requests(std::size_t n) const {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, std::chrono::seconds(20), [&] { return requests_.size() >= n; });
}

void FakeObs::serve(netkit::WsPeer& peer) {
  // Removes the subscription on every way out of serve(). The key is the peer's address, which a
  // later connection may get again, and a leftover entry would give that one a subscription before
  // it identified.
  struct Forget {
    FakeObs& obs;
    const netkit::WsPeer* peer;
    ~Forget() {
      std::lock_guard g(obs.mu_);
      obs.subscriptions_.erase(peer);
    }
  } forget{*this, &peer};
  peer.accept();
  if (!hello) {
    // The upgrade is done by now, so the client has an open WebSocket that stays silent.
    peer.hold();
    return;
  }
  json::Value hello_msg = json::Value::object();
  hello_msg["op"] = 0;
  hello_msg["d"]["obsWebSocketVersion"] = "5.4.2";
  hello_msg["d"]["rpcVersion"] = 1;
  if (password) {
    hello_msg["d"]["authentication"]["salt"] = salt;
    hello_msg["d"]["authentication"]["challenge"] = challenge;
  }
  peer.send_text(text(hello_msg));

  while (auto frame = peer.read()) {
    if (frame->kind != netkit::WsFrame::Kind::Text) {
      if (frame->kind == netkit::WsFrame::Kind::Close) return;
      continue;
    }
    auto msg = json::parse(frame->data);
    if (!msg) continue;
    auto op = msg->find("op");
    const json::Value* d = msg->find("d");
    if (!op || !d) continue;
    // 99 stands for an op that is not an unsigned number; it matches no branch, so the message is
    // ignored.
    std::uint64_t code = op->kind() == json::Kind::u64 ? op->as_u64() : 99;
    if (code == 1) {
      {
        std::lock_guard g(mu_);
        // Stored before the password check, so tests also see an Identify that is then rejected.
        identifies_.push_back(*d);
      }
      const std::uint64_t subscribed = subscription(*d).value_or(kAllLowVolume);
      if (password) {
        const json::Value* auth = d->find("authentication");
        if (!auth || !auth->is_string() || auth->as_string() != expected_auth(*password, salt, challenge)) {
          peer.close(4009, "Authentication failed.");
          return;
        }
      }
      {
        std::lock_guard g(mu_);
        // Set only after authentication passed, and before Identified goes out, so a client that
        // has read Identified is already subscribed.
        subscriptions_[&peer] = subscribed;
      }
      json::Value identified = json::Value::object();
      identified["op"] = 2;
      identified["d"]["negotiatedRpcVersion"] = 1;
      peer.send_text(text(identified));
    } else if (code == 3) {
      {
        std::lock_guard g(mu_);
        reidentifies_.push_back(*d);
        if (auto subscribed = subscription(*d)) subscriptions_[&peer] = *subscribed;
      }
      json::Value identified = json::Value::object();
      identified["op"] = 2;
      identified["d"]["negotiatedRpcVersion"] = 1;
      peer.send_text(text(identified));
    } else if (code == 6) {
      const json::Value* type = d->find("requestType");
      const json::Value* id = d->find("requestId");
      const json::Value* data = d->find("requestData");
      std::string t = type && type->is_string() ? type->as_string() : "";
      {
        std::lock_guard g(mu_);
        // Recorded before any answer is made, so wait_requests() can return while the handler is
        // still running or blocked.
        requests_.push_back({t, data ? *data : json::Value()});
      }
      cv_.notify_all();
      if (before && before(peer, t)) return;
      if (!answer) continue;
      // Looks the type up with count() first, since operator[] would insert an empty function. The
      // handler runs without mu_ held, so it may block without stalling the accessors.
      Reply r = handlers.count(t) ? handlers[t](data ? *data : json::Value()) : refused(204, "No such request");
      // All of this goes out ahead of the real answer, so a client has to pick its reply by
      // requestId and skip the rest. The two events still depend on the subscription.
      if (noise) {
        event(peer, R"({"op":5,"d":{"eventType":"CurrentProgramSceneChanged","eventIntent":4,"eventData":{}}})");
        event(
            peer,
            R"({"op":5,"d":{"eventType":"RecordStateChanged","eventIntent":64,"eventData":{"outputActive":false,"outputState":"OBS_WEBSOCKET_OUTPUT_STOPPED"}}})");
        peer.ping("noise");
        peer.send_binary("\x01\x02");
        peer.send_text(
            R"({"op":7,"d":{"requestType":")" + t +
            R"(","requestId":"someone-else","requestStatus":{"result":true,"code":100},"responseData":{"x":1}}})");
        peer.send_text(R"({"d":{}})");
      }
      json::Value resp = json::Value::object();
      resp["op"] = 7;
      resp["d"]["requestType"] = t;
      // The id is echoed as it came, whatever its JSON type, or null when the request had none.
      resp["d"]["requestId"] = id ? *id : json::Value();
      resp["d"]["requestStatus"]["result"] = r.ok;
      resp["d"]["requestStatus"]["code"] = r.code;
      if (!r.comment.empty()) resp["d"]["requestStatus"]["comment"] = r.comment;
      if (!r.data.is_null()) resp["d"]["responseData"] = r.data;
      peer.send_text(text(resp));
      if (after) after(peer, t);
    }
  }
}

}  // namespace qb::obs::testing
