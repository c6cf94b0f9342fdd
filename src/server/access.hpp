#pragma once
// The access rules every request passes before routing: the token, the Host header, cross-site
// marks of browsers, the LAN peer rule and the failed-attempt limit. Internal to the server.

#include <atomic>
#include <boost/asio/ip/address.hpp>
#include <boost/container/small_vector.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/clock.hpp"
#include "server/ports.hpp"

namespace qb::server {

using IpAddress = boost::asio::ip::address;

// The request's header fields as received (names compared ignoring ASCII case; the first
// occurrence of a name wins).
class HeaderList {
 public:
  void add(std::string_view name, std::string_view value) { fields_.emplace_back(name, value); }
  std::optional<std::string_view> find(std::string_view name) const;

 private:
  // Views into the parsed request; a usual request's fields need no allocation.
  boost::container::small_vector<std::pair<std::string_view, std::string_view>, 16> fields_;
};

struct RequestFacts {
  std::string_view method;  // as sent
  std::string_view path;    // raw path, not percent-decoded
  std::optional<std::string_view> query;
  const HeaderList* headers = nullptr;
  IpAddress peer;
};

// A refusal: status and the {"error": text} message.
struct AccessDenied {
  unsigned status;
  std::string message;
  bool operator==(const AccessDenied&) const = default;
};

struct HostPort {
  std::string host;
  std::optional<std::uint16_t> port;
  bool operator==(const HostPort&) const = default;
};

// Splits "host[:port]" / "[v6][:port]"; none when the authority is invalid.
std::optional<HostPort> parse_host_port(std::string_view authority);
bool host_allowed(std::optional<std::string_view> host, std::uint16_t port, bool lan);
bool origin_allowed(std::string_view origin, std::uint16_t port);
std::optional<std::string> presented_token(const HeaderList& headers, std::optional<std::string_view> query);
// Constant-time for texts of equal length.
bool token_matches(const std::optional<std::string>& presented, std::string_view stored);
bool token_required(std::string_view method, std::string_view path, const HeaderList& headers, std::uint16_t port);
bool is_loopback_peer(const IpAddress& a);

// The origins under which the web view shows the application's own windows: WebKitGTK shows them
// under the app's own scheme only (shell/gtk_host.hpp), so no page served over http, on this
// machine's port 80 or anywhere, can pass for one.
inline constexpr std::string_view kOwnWindowOrigins[] = {"quibbet://localhost"};

// Failed token attempts per peer address, with a 60 s idle window and a limit of 20.
class FailedTokenTable {
 public:
  explicit FailedTokenTable(const rt::Clock& clock) : clock_(clock) {}
  // Records one failure; true when the address is now over the limit.
  bool count_failed_token(const IpAddress& address);

 private:
  struct Entry {
    std::uint32_t count = 0;
    rt::Instant last;
  };
  const rt::Clock& clock_;
  std::mutex mu_;
  std::map<IpAddress, Entry> entries_;
};

// Answers the request itself (a refusal) or lets it through (none).
std::optional<AccessDenied> check_access(const ServerConfig& settings, FailedTokenTable& failed, std::uint16_t port,
                                         const RequestFacts& request);

// Which usage event an admitted /api call records.
enum class ApiUse { Phone, Api };
ApiUse classify_api_use(const ServerConfig& settings, const RequestFacts& request,
                        const std::function<std::set<IpAddress>()>& own_addresses);
// Whether each usage event was recorded. One pair lives as long as the server task (the app's
// run), across rebinds; a server made anew (another test, say) starts with neither.
struct ApiUseFlags {
  std::atomic<bool> phone{false};
  std::atomic<bool> api{false};
};
// Records "remote.paired" or "httpApi.used", each at most once per pair of flags.
void track_api_use(ServerServices& services, ApiUseFlags& flags, const ServerConfig& settings,
                   const RequestFacts& request);

}  // namespace qb::server
