/*
 * Draws a text as a QR code in SVG, reads the port off the running server's base address, and
 * checks and normalises web addresses. The three public functions are independent and keep no
 * state between calls. The address check cuts its input into scheme, user info, host, port, path,
 * query and fragment, treats each by its own rules, and joins the results again.
 */
#include "server/remote.hpp"

#include <fmt/format.h>
#include <qrencode.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "log/log.hpp"
#include "text/text.hpp"

namespace qb::server {

namespace {

constexpr std::string_view kDark = "#1f1a17";
constexpr std::string_view kLight = "#fffaf0";

struct QrFree {
  void operator()(QRcode* q) const { QRcode_free(q); }
};

// Reads "+?digits" as a port; none for anything else.
std::optional<std::uint16_t> read_port(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  // Checked after the sign is removed, so both an empty text and a lone "+" give none.
  if (s.empty()) return std::nullopt;
  unsigned long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned long>(c - '0');
    // Testing after each digit keeps the value small enough that a long run of digits cannot
    // overflow it. 65535 passes, 65536 gives none, and leading zeros are harmless.
    if (v > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(v);
}

}  // namespace

std::string render_qr_svg(std::string_view text) {
  std::string data(text);
  // Cleared first so that the reason read after a failure is not left over from an earlier call.
  errno = 0;
  // The string form picks the shortest mix of numeric, alphanumeric and byte segments; it stops
  // at a NUL, so such texts go whole in byte mode.
  std::unique_ptr<QRcode, QrFree> code(data.find('\0') == std::string::npos
                                           ? QRcode_encodeString(data.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1)
                                           : QRcode_encodeData(static_cast<int>(data.size()),
                                                               reinterpret_cast<const unsigned char*>(data.data()), 0,
                                                               QR_ECLEVEL_M));
  if (!code) {
    std::string why = errno == ERANGE ? "the text is too long for a QR code" : std::strerror(errno);
    log::error("server", "qr code for remote url failed: {}", why);
    return {};
  }
  const int n = code->width;
  // Rounds up to the whole number of pixels per module that reaches 240, counting four quiet
  // modules on each side. For a 21-module code, 268 / 29 gives 9, so the image is 29 * 9 = 261
  // pixels wide.
  const int s = std::max(1, (240 + n + 8 - 1) / (n + 8));
  const int w = (n + 8) * s;
  std::string out = fmt::format(
      R"(<?xml version="1.0" standalone="yes"?>)"
      R"(<svg xmlns="http://www.w3.org/2000/svg" version="1.1" width="{0}" height="{0}" viewBox="0 0 {0} {0}" )"
      R"(shape-rendering="crispEdges"><rect x="0" y="0" width="{0}" height="{0}" fill="{1}"/><path fill="{2}" d=")",
      w, kLight, kDark);
  // Each dark module, marked by the lowest bit of its byte, becomes one closed square in the path.
  // At scale 9 the top left module is "M36 36h9v9h-9z", shifted by the quiet zone.
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c)
      if (code->data[r * n + c] & 1)
        fmt::format_to(std::back_inserter(out), "M{} {}h{}v{}h-{}z", (c + 4) * s, (r + 4) * s, s, s, s);
  out += "\"/></svg>";
  return out;
}

Result<std::optional<std::uint16_t>> running_server_port(const ServerStatusView& status) {
  if (status.server_error) return fail("err.overlayNotReady");
  std::string_view base = status.server_base;
  std::size_t colon = base.rfind(':');
  return read_port(colon == std::string_view::npos ? base : base.substr(colon + 1));
}

namespace {

bool is_c0_or_space(unsigned char c) { return c <= 0x20; }

// Percent-encodes what the URL rules encode in the given part; '%' escapes stay as written.
std::string encode_part(std::string_view s, std::string_view also) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    // Spaces, control characters and each byte of non-ASCII text are encoded besides the listed
    // characters, so a UTF-8 "é" becomes %C3%A9.
    if (c < 0x21 || c > 0x7E || also.find(static_cast<char>(c)) != std::string_view::npos) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

Result<std::string> normalize_web_url(std::string_view input) {
  auto bad = [] { return Result<std::string>(fail("err.badUrl")); };
  while (!input.empty() && is_c0_or_space(static_cast<unsigned char>(input.front()))) input.remove_prefix(1);
  while (!input.empty() && is_c0_or_space(static_cast<unsigned char>(input.back()))) input.remove_suffix(1);
  // Tabs and line breaks are dropped anywhere in the text, before the scheme is looked for, so a
  // link broken over two lines still reads as one.
  std::string url;
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') url += c;

  std::size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return bad();
  std::string scheme = text::ascii_lower(std::string_view(url).substr(0, colon));
  if (scheme != "http" && scheme != "https") return bad();
  // This view and those cut from it point into url, which must not change from here on.
  std::string_view rest = std::string_view(url).substr(colon + 1);
  // Special schemes take any number of slashes, either way round, before the host.
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  std::size_t end = rest.find_first_of("/\\?#");
  std::string_view authority = rest.substr(0, end);
  // The test is needed because substr throws when its start is npos.
  std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);

  std::string userinfo;
  // The last "@" ends the user info; earlier ones are encoded as %40. A colon is not in the list,
  // so it still parts name and password.
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    userinfo = encode_part(authority.substr(0, at), "\"#<>?`{}/;=@[\\]^|") + "@";
    authority.remove_prefix(at + 1);
  }
  std::string_view host_port = authority;
  std::string_view port_text;
  // Colons inside brackets belong to an IPv6 address, so the port is sought only after the closing
  // bracket: "[::1]:8080" splits into "[::1]" and "8080".
  if (!host_port.empty() && host_port.front() == '[') {
    std::size_t close = host_port.find(']');
    if (close == std::string_view::npos) return bad();
    std::string_view after = host_port.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return bad();
      port_text = after.substr(1);
    }
    host_port = host_port.substr(0, close + 1);
  } else if (std::size_t pc = host_port.rfind(':'); pc != std::string_view::npos) {
    port_text = host_port.substr(pc + 1);
    host_port = host_port.substr(0, pc);
  }
  std::string host = text::ascii_lower(text::to_lower(std::string(host_port)));
  if (host.empty()) return bad();
  // A colon is accepted only in a bracketed host, so "a:b:80", cut at its last colon, is refused
  // for the one left in "a:b".
  for (unsigned char c : host)
    if (c < 0x21 || std::string_view("#%/:<>?@\\^|").find(static_cast<char>(c)) != std::string_view::npos)
      if (!(host.front() == '[' && c == ':')) return bad();

  std::string port;
  if (!port_text.empty()) {
    unsigned long v = 0;
    for (char c : port_text) {
      if (c < '0' || c > '9') return bad();
      v = v * 10 + static_cast<unsigned long>(c - '0');
      if (v > 65535) return bad();
    }
    // Compared as a number, so "0443" also counts as the https default and is left out.
    bool is_default = (scheme == "http" && v == 80) || (scheme == "https" && v == 443);
    if (!is_default) port = fmt::format(":{}", v);
  }

  std::string path, query, fragment;
  // The fragment must be cut before the query, since a "?" after "#" belongs to the fragment:
  // "/a?b#c?d" gives "/a", "?b" and "#c?d".
  std::size_t hash = tail.find('#');
  if (hash != std::string_view::npos) {
    fragment = "#" + encode_part(tail.substr(hash + 1), "\"<>`");
    tail = tail.substr(0, hash);
  }
  std::size_t q = tail.find('?');
  if (q != std::string_view::npos) {
    query = "?" + encode_part(tail.substr(q + 1), "\"#<>'");
    tail = tail.substr(0, q);
  }
  std::string raw_path(tail);
  // Runs once query and fragment are gone, so backslashes in those two stay as they are.
  for (char& c : raw_path)
    if (c == '\\') c = '/';
  path = raw_path.empty() ? "/" : encode_part(raw_path, "\"#<>?`{}");
  return fmt::format("{}://{}{}{}{}{}{}", scheme, userinfo, host, port, path, query, fragment);
}

}  // namespace qb::server
