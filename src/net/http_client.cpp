#include "net/http_client.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>

#include "net/route.hpp"
#include "runtime/blocking.hpp"
#include "runtime/runtime.hpp"

namespace qb::net {

using namespace std::chrono_literals;

namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

std::string seconds_text(rt::Duration d) { return fmt::format("{}", std::chrono::duration<double>(d).count()); }

// Where a redirect's Location leads from `base`; none without one, or when it does not parse.
std::optional<std::string> resolve_location(const char* base, std::optional<std::string_view> location) {
  if (!location || location->empty()) return std::nullopt;
  CURLU* u = curl_url();
  std::optional<std::string> out;
  char* text = nullptr;
  if (u && curl_url_set(u, CURLUPART_URL, base, 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, std::string(*location).c_str(), CURLU_ALLOW_SPACE) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_URL, &text, 0) == CURLUE_OK && text)
    out = text;
  curl_free(text);
  curl_url_cleanup(u);
  return out;
}

struct Transfer {
  const HttpRequest& req;
  const PeerPolicy& peers;
  CURL* h = nullptr;
  HttpResponse resp;
  bool head_done = false;
  std::optional<std::uint64_t> cap;
  std::uint64_t received = 0;
  bool over_cap = false;
  std::optional<Error> callback_error;
  std::string refused;         // why the first refused address was not connected to
  bool head_complete = false;  // the blank line after the latest answer's headers arrived
  bool via_proxy = false;      // every connection goes to the proxy the user set up
  bool follow_here = false;    // redirects end this transfer and are followed by the caller
  std::optional<std::string> redirect_to{};
  // The hop's share of the time limit on the client's clock, which libcurl's own timer does not
  // read: looked at on every progress call (at least once a second).
  const rt::Clock* clock = nullptr;
  std::optional<rt::Instant> ends_at{};
  bool timed_out = false;
  bool proxy_login = false;  // the proxy, not the site, answered 407
  // Through a proxy: the time by which it must have answered anything (a tunnel's answer or the
  // request's head), the connect limit's, so one that takes connections and never answers ends
  // the request then and not at the whole limit.
  std::optional<rt::Instant> proxy_answer_by{};
  std::string proxy{};
  bool heard = false;  // a line of an answer came
  bool proxy_silent = false;

  // The final answer's status line and headers are known once its body starts or the transfer
  // ends; redirects and interim answers are behind us by then.
  bool finish_head() {
    if (head_done) return true;
    head_done = true;
    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    resp.status = static_cast<unsigned>(code);
    // Only a proxy asks for its login so (a plain-http request's answer comes from it): not the
    // site's answer.
    if (code == 407 && resp.header("proxy-authenticate")) {
      proxy_login = true;
      return false;
    }
    if (follow_here && (code == 301 || code == 302 || code == 303 || code == 307 || code == 308)) {
      // Resolved here: libcurl leaves its own answer empty for an absolute Location that came
      // through a proxy.
      char* here = nullptr;
      curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &here);
      if (auto next = here ? resolve_location(here, resp.header("location")) : std::nullopt) {
        redirect_to = std::move(next);
        return false;
      }
    }
    curl_off_t len = -1;
    if (curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len) == CURLE_OK && len >= 0)
      resp.content_length = static_cast<std::uint64_t>(len);
    char* url = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) resp.url = url;
    if (cap && resp.content_length && *resp.content_length > *cap) {
      over_cap = true;
      return false;
    }
    if (req.on_head) {
      if (auto st = req.on_head(resp); !st) {
        callback_error = st.error();
        return false;
      }
    }
    return true;
  }

  static size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    t->heard = true;
    std::string_view line(data, size * n);
    if (line.starts_with("HTTP/")) {
      t->resp.headers.clear();
      t->head_complete = false;
    } else if (line == "\r\n" || line == "\n") {
      t->head_complete = true;
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      t->resp.headers.emplace_back(std::string(trim_ows(line.substr(0, colon))),
                                   std::string(trim_ows(line.substr(colon + 1))));
    }
    return size * n;
  }

  static size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t len = size * n;
    if (!t->finish_head()) return 0;
    t->received += len;
    if (t->cap && t->received > *t->cap) {
      t->over_cap = true;
      return 0;
    }
    if (t->req.on_chunk) {
      if (auto st = t->req.on_chunk(std::string_view(data, len)); !st) {
        t->callback_error = st.error();
        return 0;
      }
    } else {
      t->resp.body.append(data, len);
    }
    return len;
  }

  // Every connection libcurl makes starts here, after resolving and at each redirect, so the
  // address checked is the one connected to.
  static curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* addr) {
    auto* t = static_cast<Transfer*>(user);
    if (std::string why = t->via_proxy ? std::string() : peer_refusal(t->peers, &addr->addr); !why.empty()) {
      if (t->refused.empty()) t->refused = std::move(why);
      return CURL_SOCKET_BAD;
    }
    return ::socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
  }

  static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    const rt::Instant now = t->clock->now();
    if (t->ends_at && now >= *t->ends_at) {
      t->timed_out = true;
      return 1;
    }
    if (t->proxy_answer_by && !t->heard && now >= *t->proxy_answer_by) {
      t->proxy_silent = true;
      return 1;
    }
    return t->req.cancel && t->req.cancel->load() ? 1 : 0;
  }
};

struct Easy {
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  curl_slist* pins = nullptr;
  ~Easy() {
    curl_slist_free_all(headers);
    curl_slist_free_all(pins);
    curl_easy_cleanup(h);
  }
};

}  // namespace

std::string_view method_name(Method m) {
  switch (m) {
    case Method::Get: return "GET";
    case Method::Post: return "POST";
    case Method::Put: return "PUT";
    case Method::Delete: return "DELETE";
    case Method::Patch: return "PATCH";
    case Method::Head: return "HEAD";
  }
  return "GET";
}

std::string_view reason_phrase(unsigned status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

std::string status_line(unsigned status) { return fmt::format("{} {}", status, reason_phrase(status)); }

std::optional<std::string_view> HttpHead::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) return std::string_view(v);
  return std::nullopt;
}

std::optional<Error> status_error(const HttpHead& head) {
  const char* kind = head.status >= 400 && head.status < 500   ? "client"
                     : head.status >= 500 && head.status < 600 ? "server"
                                                               : nullptr;
  if (!kind) return std::nullopt;
  return Error(fmt::format("HTTP status {} error ({}) for url ({})", kind, status_line(head.status), head.url));
}

namespace {

// libcurl opens its sockets inheritable; a program started meanwhile must not hold them.
int close_on_exec(void*, curl_socket_t fd, curlsocktype) {
  return ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0 ? CURL_SOCKOPT_OK : CURL_SOCKOPT_ERROR;
}

bool literal_ip(std::string host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

struct Hop {
  std::string_view named_url;                         // the address errors name: the one asked for
  std::string_view at_url{};                          // this hop's own, after a redirect
  const Route* route = nullptr;                       // set when the request must stay public
  std::optional<std::string>* redirect_to = nullptr;  // set: a redirect answer comes back here
  rt::Duration named_limit{0};                        // set: the whole request's limit, of which this hop has the rest
};

// The limits one hop runs under: the request's own, or the client's where the request sets none.
struct Limits {
  rt::Duration timeout{0};
  rt::Duration connect_timeout{0};
  rt::Duration named_limit{0};  // the limit a timeout names: the whole request's
  unsigned redirects = 0;
};

Limits limits_of(const HttpClientOptions& options, const HttpRequest& req, const Hop& hop) {
  Limits l;
  l.timeout = req.timeout.count() > 0 ? req.timeout : options.timeout;
  l.connect_timeout = req.connect_timeout.count() > 0 ? req.connect_timeout : options.connect_timeout;
  l.named_limit = hop.named_limit.count() > 0 ? hop.named_limit : l.timeout;
  l.redirects = req.max_redirects.value_or(options.max_redirects);
  return l;
}

long whole_ms(rt::Duration d) { return static_cast<long>(std::chrono::ceil<std::chrono::milliseconds>(d).count()); }

// Everything libcurl is told before the transfer except where it connects: the address, the
// limits, TLS, the method and body, the headers and the callbacks into `t`.
void configure(Easy& easy, Transfer& t, const HttpClientOptions& options, const HttpRequest& req, const Hop& hop,
               const Limits& limits, char* errbuf) {
  CURL* h = easy.h;
  curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, &close_on_exec);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, limits.redirects > 0 && !hop.route ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(limits.redirects));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file.c_str());
  if (limits.timeout.count() > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, whole_ms(limits.timeout));
  if (limits.connect_timeout.count() > 0)
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, whole_ms(limits.connect_timeout));
  if (!options.user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");

  if (req.method == Method::Head) {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    // libcurl copies the method text when it is set.
    const std::string method(method_name(req.method));
    if (req.method != Method::Get && req.method != Method::Post)
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (req.body || req.method == Method::Post) {
      const std::string body = req.body.value_or("");
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, body.c_str());
      if (req.method == Method::Get) curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
  }

  auto add_header = [&](const std::string& name, const std::string& value) {
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    easy.headers = curl_slist_append(easy.headers, line.c_str());
  };
  for (const auto& [n, v] : options.default_headers) add_header(n, v);
  for (const auto& [n, v] : req.headers) add_header(n, v);
  easy.headers = curl_slist_append(easy.headers, "Expect:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers);

  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &Transfer::on_open_socket);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &t);
}

// A request that must stay public connects only where its route was judged. The proxy is the
// one libcurl would take from the environment, named here so that it is used only for the
// target judged; through it the request names the host (the request line for plain http, many
// proxies allowing CONNECT only to TLS ports; CONNECT by name for https, which filtering
// proxies judge by the name), and TLS checks the certificate against that name.
void route_through(Easy& easy, Transfer& t, const Route& route) {
  CURL* h = easy.h;
  curl_easy_setopt(h, CURLOPT_NOPROXY, "");
  if (route.proxy) {
    t.via_proxy = true;
    t.proxy = *route.proxy;
    curl_easy_setopt(h, CURLOPT_PROXY, route.proxy->c_str());
    curl_easy_setopt(h, CURLOPT_HTTPPROXYTUNNEL, route.scheme == "http" ? 0L : 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    if (!literal_ip(route.host)) {
      std::string pin = fmt::format("{}:{}:", route.host, route.port);
      for (std::size_t i = 0; i < route.addresses.size(); ++i) pin += (i ? "," : "") + route.addresses[i];
      easy.pins = curl_slist_append(easy.pins, pin.c_str());
      curl_easy_setopt(h, CURLOPT_RESOLVE, easy.pins);
    }
  }
}

// Why a transfer libcurl ended with `rc` failed, in the words the callers show.
std::string failure_cause(CURL* h, const Transfer& t, CURLcode rc, const char* errbuf, const Limits& limits) {
  // A tunnel the proxy refused for want of a login is the proxy's refusal, not the site's.
  long connect_code = 0;
  if (curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &connect_code) == CURLE_OK && connect_code == 407)
    return std::string(kProxyLogin);
  // libcurl says which limit ran out: resolving and connecting fall under the connect limit.
  const std::string_view told(errbuf);
  const auto& timeout = limits.timeout;
  const auto& connect_timeout = limits.connect_timeout;
  const bool connect_limit = connect_timeout.count() > 0 && (timeout.count() <= 0 || connect_timeout < timeout);
  // A machine too busy to reach libcurl's connecting state in time gets "Operation timed out":
  // the time taken tells it too, being nearer the connect limit than the whole one.
  curl_off_t took_us = 0;
  curl_easy_getinfo(h, CURLINFO_TOTAL_TIME_T, &took_us);
  const auto halfway = std::chrono::duration_cast<std::chrono::microseconds>(connect_timeout + timeout) / 2;
  const bool within_whole_limit = timeout.count() <= 0 || std::chrono::microseconds(took_us) < halfway;
  const bool connecting =
      connect_limit && (told.starts_with("Failed to connect") || told.starts_with("Connection timed out") ||
                        told.starts_with("Resolving timed out") || within_whole_limit);
  // Through a proxy that never said a word, the time ran out waiting on the proxy.
  if (t.proxy_silent || (t.via_proxy && !t.heard && rc == CURLE_OPERATION_TIMEDOUT && connecting))
    return fmt::format("{} within {} s: {}", kProxySilent, seconds_text(connect_timeout), t.proxy);
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
      return connecting ? "connect timed out after " + seconds_text(connect_timeout) + " s"
                        : "timed out after " + seconds_text(limits.named_limit) + " s";
    case CURLE_TOO_MANY_REDIRECTS: return fmt::format("too many redirects (more than {})", limits.redirects);
    case CURLE_ABORTED_BY_CALLBACK:
      return t.timed_out ? "timed out after " + seconds_text(limits.named_limit) + " s" : "request abandoned";
    default:
      if (!t.refused.empty() && (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST)) return t.refused;
      return errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  }
}

// A failure names the address asked for and, after a redirect, the hop's own, whose host is the
// one that failed.
Error hop_failure(Error cause, const Hop& hop, std::string_view step) {
  if (!hop.at_url.empty() && hop.at_url != hop.named_url)
    cause = std::move(cause).context(fmt::format("redirected to {}", hop.at_url));
  return std::move(cause).context(fmt::format("error {} url ({})", step, hop.named_url));
}
constexpr std::string_view kSending = "sending request for", kReading = "reading response body from";

// What the hop answers once libcurl is done: the response, the redirect handed back, or the
// error naming the address asked for and whether sending or reading failed.
Result<HttpResponse> outcome(CURL* h, Transfer& t, CURLcode rc, const char* errbuf, const Hop& hop,
                             const Limits& limits) {
  // A final answer whose body failed before its first byte is still judged by its head: a
  // declared length over the cap is that, not a transport error.
  if (rc != CURLE_OK && !t.head_done && t.head_complete) {
    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 200 && (code < 300 || code >= 400)) t.finish_head();
  }
  if (rc == CURLE_OK) t.finish_head();
  if (t.proxy_login) return fail(hop_failure(Error(std::string(kProxyLogin)), hop, kSending));
  if (t.redirect_to) {
    *hop.redirect_to = std::move(t.redirect_to);
    return std::move(t.resp);
  }
  if (t.callback_error) return fail(*t.callback_error);
  auto too_large = [&] {
    return fail(hop_failure(Error(fmt::format("the answer is larger than {} bytes", *t.cap)), hop, kReading));
  };
  if (t.over_cap) return too_large();
  if (rc == CURLE_OK) {
    if (!t.finish_head()) {
      if (t.callback_error) return fail(*t.callback_error);
      return too_large();
    }
    return std::move(t.resp);
  }
  return fail(hop_failure(Error(failure_cause(h, t, rc, errbuf, limits)), hop, t.head_done ? kReading : kSending));
}

Result<HttpResponse> perform_once(const HttpClientOptions& options, const HttpRequest& req, const Hop& hop) {
  Easy easy;
  if (!easy.h) return fail("setting up the HTTP client");
  Transfer t{.req = req,
             .peers = options.peers,
             .h = easy.h,
             .resp = {},
             .head_done = false,
             .cap = {},
             .received = 0,
             .over_cap = false,
             .callback_error = {},
             .refused = {}};
  t.follow_here = hop.redirect_to != nullptr;
  t.cap = req.max_body_bytes ? req.max_body_bytes
                             : (req.on_chunk ? std::nullopt : std::optional<std::uint64_t>(options.max_body_bytes));
  char errbuf[CURL_ERROR_SIZE] = {0};
  const Limits limits = limits_of(options, req, hop);
  t.clock = options.clock ? options.clock : &rt::SystemClock::instance();
  if (limits.timeout.count() > 0) t.ends_at = t.clock->now() + limits.timeout;
  configure(easy, t, options, req, hop, limits, errbuf);
  if (hop.route) route_through(easy, t, *hop.route);
  if (t.via_proxy && limits.connect_timeout.count() > 0) t.proxy_answer_by = t.clock->now() + limits.connect_timeout;
  const CURLcode rc = curl_easy_perform(easy.h);
  return outcome(easy.h, t, rc, errbuf, hop, limits);
}

std::string origin_of(const std::string& url) {
  CURLU* u = curl_url();
  std::string origin;
  if (u && curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    for (auto [part, flags] : {std::pair{CURLUPART_SCHEME, 0u}, std::pair{CURLUPART_HOST, 0u},
                               std::pair{CURLUPART_PORT, static_cast<unsigned>(CURLU_DEFAULT_PORT)}}) {
      char* text = nullptr;
      if (curl_url_get(u, part, &text, flags) == CURLUE_OK && text) {
        origin += text;
        curl_free(text);
      }
      origin += part == CURLUPART_SCHEME ? "://" : part == CURLUPART_HOST ? ":" : "";
    }
  }
  curl_url_cleanup(u);
  for (char& c : origin)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return origin;
}

// A request that must stay public follows its redirects here, judging each target before it is
// asked; libcurl's own following would send the next request to a proxy unjudged. The time
// limit is the whole request's, every hop and name lookup included: each hop gets what is left.
Result<HttpResponse> perform(const HttpClientOptions& options, const HttpRequest& req) {
  if (!options.peers.public_only) return perform_once(options, req, Hop{.named_url = req.url});
  const unsigned redirects = req.max_redirects.value_or(options.max_redirects);
  const rt::Duration whole = req.timeout.count() > 0 ? req.timeout : options.timeout;
  const rt::Clock& clock = options.clock ? *options.clock : rt::SystemClock::instance();
  const bool limited = whole.count() > 0;
  const rt::Instant deadline = clock.now() + whole;
  auto left = [&] { return deadline.since_origin - clock.now().since_origin; };
  HttpRequest hop = req;
  auto failed = [&](Error cause) {
    return fail(hop_failure(std::move(cause), Hop{.named_url = req.url, .at_url = hop.url}, kSending));
  };
  const auto env = [](const char* name) -> const char* { return std::getenv(name); };
  for (unsigned followed = 0;; ++followed) {
    // The name lookup waits on the system's clock: it gets what is left of the limit from now.
    using Steady = std::chrono::steady_clock;
    const Deadline lookup_deadline =
        limited ? Deadline(Steady::now() + std::chrono::duration_cast<Steady::duration>(left())) : std::nullopt;
    auto route = plan_public_route(options.peers, hop.url, env, lookup_deadline);
    if (limited && left() <= rt::Duration{0}) return failed(Error("timed out after " + seconds_text(whole) + " s"));
    if (!route) return failed(std::move(route.error()));
    if (limited) hop.timeout = std::max<rt::Duration>(std::chrono::ceil<std::chrono::milliseconds>(left()), 1ms);
    std::optional<std::string> next;
    auto answer = perform_once(options, hop,
                               Hop{.named_url = req.url,
                                   .at_url = hop.url,
                                   .route = &*route,
                                   .redirect_to = redirects > 0 ? &next : nullptr,
                                   .named_limit = whole});
    if (!answer || !next) return answer;
    if (followed >= redirects)
      return fail(Error(fmt::format("too many redirects (more than {})", redirects))
                      .context(fmt::format("error {} url ({})", kSending, req.url)));
    // As libcurl does: a 303 turns into a GET, as does a POST answered 301 or 302; a body goes
    // with the method, credentials stay with their scheme, host and port.
    const unsigned status = answer->status;
    if ((status == 303 && hop.method != Method::Head) ||
        ((status == 301 || status == 302) && hop.method == Method::Post)) {
      hop.method = Method::Get;
      hop.body.reset();
      std::erase_if(hop.headers, [](const Header& hd) { return iequals(hd.first, "content-type"); });
    }
    if (origin_of(*next) != origin_of(hop.url))
      std::erase_if(hop.headers,
                    [](const Header& hd) { return iequals(hd.first, "authorization") || iequals(hd.first, "cookie"); });
    hop.url = std::move(*next);
  }
}
}  // namespace

HttpClient::HttpClient(rt::Runtime& runtime, HttpClientOptions options)
    : runtime_(&runtime), options_(std::make_shared<const HttpClientOptions>(std::move(options))) {
  global_init();
}

Result<HttpResponse> HttpClient::send_blocking(const HttpRequest& request) const { return perform(*options_, request); }

namespace {
boost::asio::awaitable<Result<HttpResponse>> send_on_pool(rt::Runtime& runtime,
                                                          const std::function<Result<HttpResponse>()>& job) {
  co_return co_await rt::on_blocking_pool<HttpResponse>(runtime, job);
}
}  // namespace

boost::asio::awaitable<Result<HttpResponse>> HttpClient::send(const HttpRequest& request) const {
  // The job owns copies of everything: the client may go away while the request runs. The
  // coroutine below starts only when awaited, so the job is handed over by a lambda co_spawn keeps.
  auto shared = std::make_shared<HttpRequest>(request);
  std::function<Result<HttpResponse>()> job = [options = options_, shared] { return perform(*options, *shared); };
  rt::Runtime* runtime = runtime_;
  return boost::asio::co_spawn(
      rt::io_context(*runtime),
      [runtime, job]() -> boost::asio::awaitable<Result<HttpResponse>> {
        co_return co_await send_on_pool(*runtime, job);
      },
      // Not tied to the caller's cancellation (Asio 1.81 forwards it through a step that can
      // outlive the spawned work); abandon a request with HttpRequest::cancel.
      boost::asio::bind_cancellation_slot(boost::asio::cancellation_slot(), boost::asio::use_awaitable));
}

}  // namespace qb::net
