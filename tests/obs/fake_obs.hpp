#pragma once
// A fake obs-websocket 5 server on loopback: Hello (with or without authentication, the
// Identify hash checked with its own digest code), close 4009 on a wrong hash, answers per
// request type, optional noise (events, pings, binary frames, answers to other ids) before each
// answer, and modes that never speak or never answer.

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "json/value.hpp"
#include "netkit/netkit.hpp"

namespace qb::obs::testing {

struct Reply {
  bool ok = true;
  json::Value data;  // responseData; null: left out
  std::int64_t code = 100;
  std::string comment;
};

inline Reply ok(json::Value data = {}) { return Reply{true, std::move(data), 100, ""}; }
inline Reply refused(std::int64_t code, std::string comment = {}) { return Reply{false, {}, code, std::move(comment)}; }

struct Received {
  std::string type;
  json::Value data;
};

// Base64(SHA-256(...)) computed straight with OpenSSL, apart from the client's code.
std::string expected_auth(const std::string& password, const std::string& salt, const std::string& challenge);

class FakeObs {
 public:
  std::optional<std::string> password;  // set: Hello asks for authentication
  std::string salt = "lM1GncleQOaCu9lT1yeUZhFYnqhsLLP1G5lAGo3ixaI=";
  std::string challenge = "+IxH4CnCiqpX1rM9scsNynZzbOe4KhDeYcTNS3PDaeY=";
  bool hello = true;   // false: accepts the socket and says nothing
  bool answer = true;  // false: identifies, then never answers a request
  bool noise = false;  // interleave events, pings, binary frames and foreign answers
  std::map<std::string, std::function<Reply(const json::Value&)>> handlers;
  // Runs on the connection's thread after each answer (events pushed by a test go here).
  std::function<void(netkit::WsPeer&, const std::string& type)> after;
  // Runs on the connection's thread before each answer; true: the request is left unanswered and
  // the connection served no further (a test that drops the peer there cuts it mid-request).
  std::function<bool(netkit::WsPeer&, const std::string& type)> before;

  // Sends an event (op 5) on `peer` only when its connection subscribed to the event's category,
  // as obs-websocket does: none before Identify, Identify's eventSubscriptions (all but the
  // high-volume ones when left out), changed by Reidentify. True when it was sent.
  bool event(netkit::WsPeer& peer, const std::string& text);
  // Events left unsent for want of a subscription.
  std::size_t unsubscribed_events() const;

  void on(const std::string& type, Reply r) {
    handlers[type] = [r](const json::Value&) { return r; };
  }

  void start();
  ~FakeObs();
  std::string url() const;
  std::uint16_t port() const;

  std::vector<Received> requests() const;
  std::vector<std::string> request_types() const;
  std::size_t connections() const;
  std::vector<json::Value> identifies() const;
  std::vector<json::Value> reidentifies() const;
  // Waits (bounded) until `n` requests have arrived.
  bool wait_requests(std::size_t n) const;

 private:
  void serve(netkit::WsPeer& peer);
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Received> requests_;
  std::vector<json::Value> identifies_;
  std::vector<json::Value> reidentifies_;
  std::map<const netkit::WsPeer*, std::uint64_t> subscriptions_;
  std::size_t unsubscribed_ = 0;
  std::unique_ptr<netkit::WsServer> server_;
};

}  // namespace qb::obs::testing
