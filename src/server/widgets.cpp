/*
 * Builds the widget page addresses and repairs text that is not valid UTF-8. An address request
 * passes the status error check, then the base check, and only then is formatted. The repair walks
 * the bytes with a helper whose sign tells valid sequences from broken ones.
 */
#include "server/widgets.hpp"

#include <fmt/format.h>

#include "url/url.hpp"

namespace qb::server {

namespace {

// "http://127.0.0.1:{port}" with a port other than the scheme's default (which the reader
// drops), and nothing but a path after it.
bool is_loopback_base(std::string_view base) {
  auto url = qb::url::parse_url(base);
  return url && url->scheme == "http" && url->username.empty() && url->password.empty() && url->host == "127.0.0.1" &&
         url->port && !url->query && !url->fragment;
}

// Length of the valid UTF-8 sequence at `i`, or of its maximal invalid prefix (at least 1) as
// a negative number.
int sequence_at(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b = byte(i);
  if (b < 0x80) return 1;
  int need;
  // These bounds apply to the second byte alone: the raised `lo` after E0 and F0 rejects overlong
  // forms, the lowered `hi` after ED rejects surrogates and after F4 anything above U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) need = 1;
  else if (b == 0xE0) need = 2, lo = 0xA0;
  else if (b >= 0xE1 && b <= 0xEC) need = 2;
  else if (b == 0xED) need = 2, hi = 0x9F;
  else if (b >= 0xEE && b <= 0xEF) need = 2;
  else if (b == 0xF0) need = 3, lo = 0x90;
  else if (b >= 0xF1 && b <= 0xF3) need = 3;
  else if (b == 0xF4) need = 3, hi = 0x8F;
  else return -1;
  for (int k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return -k;
    unsigned char c = byte(i + k);
    // The offending byte is not counted: E2 82 41 gives -2, so the 41 is read again as "A".
    if (k == 1 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF)) return -k;
  }
  return need + 1;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  // Only a first estimate: a single broken byte grows to three in the output.
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    int n = sequence_at(bytes, i);
    if (n > 0) {
      out.append(bytes.substr(i, static_cast<std::size_t>(n)));
      i += static_cast<std::size_t>(n);
    } else {
      out += "\xEF\xBF\xBD";
      i += static_cast<std::size_t>(-n);
    }
  }
  return out;
}

Result<WidgetUrls> live_widgets_urls_body(std::string_view server_base) {
  if (!is_loopback_base(server_base)) return fail("err.overlayNotReady");
  while (!server_base.empty() && server_base.back() == '/') server_base.remove_suffix(1);
  return WidgetUrls{fmt::format("{}/widget/goal", server_base), fmt::format("{}/widget/top", server_base),
                    fmt::format("{}/widget/recent", server_base)};
}

Result<WidgetUrls> live_widgets_urls_of(const ServerStatusView& status) {
  if (status.server_error) return fail("err.overlayNotReady");
  return live_widgets_urls_body(status.server_base);
}

}  // namespace qb::server
