#include "net/url_parts.hpp"

#include <curl/curl.h>

#include <memory>
#include <optional>

namespace qb::net {

namespace {
struct UrlHandle {
  CURLU* h = curl_url();
  ~UrlHandle() { curl_url_cleanup(h); }
  std::optional<std::string> get(CURLUPart part, unsigned flags = 0) const {
    char* out = nullptr;
    if (curl_url_get(h, part, &out, flags) != CURLUE_OK || !out) return std::nullopt;
    std::string s(out);
    curl_free(out);
    return s;
  }
};
}  // namespace

std::string UrlParts::host_header() const {
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (!default_port) h += ":" + std::to_string(port);
  return h;
}

Result<UrlParts> split_ws_url(std::string_view url) {
  UrlHandle u;
  std::string text(url);
  CURLUcode rc = curl_url_set(u.h, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc == CURLUE_BAD_PORT_NUMBER) return fail("invalid port number");
  if (rc == CURLUE_NO_HOST) return fail("empty host");
  if (rc != CURLUE_OK) return fail(std::string("invalid URL: ") + curl_url_strerror(rc));
  UrlParts p;
  auto scheme = u.get(CURLUPART_SCHEME).value_or("");
  if (scheme == "wss")
    p.tls = true;
  else if (scheme != "ws")
    return fail("unsupported URL scheme `" + scheme + "`");
  p.host = u.get(CURLUPART_HOST).value_or("");
  if (p.host.size() >= 2 && p.host.front() == '[' && p.host.back() == ']') p.host = p.host.substr(1, p.host.size() - 2);
  if (p.host.empty()) return fail("empty host");
  if (auto port = u.get(CURLUPART_PORT)) {
    unsigned long n = std::stoul(*port);
    if (n == 0 || n > 65535) return fail("invalid port number");
    p.port = static_cast<std::uint16_t>(n);
    p.default_port = false;
  } else {
    p.port = p.tls ? 443 : 80;
  }
  p.target = u.get(CURLUPART_PATH).value_or("/");
  if (p.target.empty()) p.target = "/";
  if (auto q = u.get(CURLUPART_QUERY)) p.target += "?" + *q;
  return p;
}

}  // namespace qb::net
