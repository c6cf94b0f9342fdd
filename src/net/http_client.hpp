#pragma once
// HTTP client on libcurl, run on the runtime's blocking pool.
//
// Usage:
//
//   net::HttpClient http(runtime, {.timeout = 20s, .default_headers = {{"x-quibbet-version", "0.4.1"}}});
//   net::HttpRequest req{.method = net::Method::Post, .url = base + "/api/feedback"};
//   req.headers.push_back({"Authorization", credential});
//   req.json(body_text);                               // body + Content-Type: application/json
//   Result<net::HttpResponse> r = co_await http.send(std::move(req));   // from a coroutine
//   Result<net::HttpResponse> r = http.send_blocking(req);             // from a pool thread
//   if (r) { r->status; r->header("content-type"); r->body; }
//
// Every HTTP status is a response (check it yourself; `status_error` gives the usual text);
// transport failures, the time limits ("timed out after 20 s", "connect timed out after 15 s"),
// an address the client's `peers` policy refuses, too many redirects and a body
// over `max_body_bytes` are errors naming the address (and, after a redirect, "redirected to
// <the hop's address>" beneath it); a proxy's 407 is the error `kProxyLogin`. For large bodies set `on_chunk`: the
// body then streams to it and is not kept; `on_head` sees the status and headers first. An
// error returned by either ends the transfer and is the request's error, unchanged.
// TLS verifies the peer against the system store, plus `ca_file` when given (tests).

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/error.hpp"
#include "net/peer_address.hpp"
#include "runtime/clock.hpp"

namespace qb::rt {
class Runtime;
}

namespace qb::net {

using Header = std::pair<std::string, std::string>;

enum class Method { Get, Post, Put, Delete, Patch, Head };
std::string_view method_name(Method m);

// The standard reason phrase of a status ("Not Found"), "<unknown status code>" otherwise.
std::string_view reason_phrase(unsigned status);
// "404 Not Found"
std::string status_line(unsigned status);

struct HttpHead {
  unsigned status = 0;
  std::vector<Header> headers;                  // of the final answer, names as sent
  std::optional<std::uint64_t> content_length;  // when the answer declares it
  std::string url;                              // the address finally reached

  // First value of a header, compared without regard to ASCII case.
  std::optional<std::string_view> header(std::string_view name) const;
};

struct HttpResponse : HttpHead {
  std::string body;  // empty when the request streamed to on_chunk
};

struct HttpRequest {
  Method method = Method::Get;
  std::string url{};
  std::vector<Header> headers{};
  std::optional<std::string> body{};
  // Zero: the client's value.
  rt::Duration timeout{0};
  rt::Duration connect_timeout{0};
  std::optional<std::uint64_t> max_body_bytes{};
  std::optional<unsigned> max_redirects{};
  std::function<Status(const HttpHead&)> on_head{};
  std::function<Status(std::string_view)> on_chunk{};
  // Set to true from anywhere to abandon the request ("request abandoned").
  std::shared_ptr<const std::atomic<bool>> cancel{};

  HttpRequest& json(std::string text) {
    headers.emplace_back("Content-Type", "application/json");
    body = std::move(text);
    return *this;
  }
};

struct HttpClientOptions {
  rt::Duration timeout{0};  // whole request, connect to last body byte; 0: none
  rt::Duration connect_timeout = std::chrono::seconds(15);
  unsigned max_redirects = 10;
  std::uint64_t max_body_bytes = 64ull * 1024 * 1024;  // kept bodies; streamed ones set their own
  std::vector<Header> default_headers;
  std::string ca_file;
  std::string user_agent = "Quibbet";
  // Checked on every address connected to, redirects included; a refusal fails the request
  // before any byte is sent ("error sending request for url (u): 10.0.0.1 is a local ...").
  PeerPolicy peers;
  // Times the whole-request limit, which a request that must stay public shares among its
  // redirects; none: the system clock (tests move a manual one).
  const rt::Clock* clock = nullptr;
};

class HttpClient {
 public:
  HttpClient(rt::Runtime& runtime, HttpClientOptions options = {});

  // On the calling thread (a blocking-pool thread).
  Result<HttpResponse> send_blocking(const HttpRequest& request) const;
  // From a coroutine: runs on the blocking pool, resumes on the caller's executor. The request
  // is copied at once.
  boost::asio::awaitable<Result<HttpResponse>> send(const HttpRequest& request) const;

  const HttpClientOptions& options() const { return *options_; }

 private:
  rt::Runtime* runtime_;
  std::shared_ptr<const HttpClientOptions> options_;
};

// The cause of a request the proxy refused for want of its login (407), over plain http or https.
inline constexpr std::string_view kProxyLogin = "the proxy needs a login";
// The cause of a request the proxy took and left unanswered past the connect limit (a stalled
// proxy), followed by " within N s: <the proxy's address>".
inline constexpr std::string_view kProxySilent = "the proxy did not answer";

// "HTTP status client error (404 Not Found) for url (u)" for 400..499, "HTTP status server
// error (...)" for 500..599; none otherwise.
std::optional<Error> status_error(const HttpHead& head);

}  // namespace qb::net
