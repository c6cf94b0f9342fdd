#include "import/web_url.hpp"

#include <algorithm>
#include <array>

#include "text/text.hpp"

namespace qb::import {

namespace {

constexpr std::array<std::string_view, 6> kSpecial{"ftp", "file", "http", "https", "ws", "wss"};
constexpr char kHex[] = "0123456789ABCDEF";

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void percent_encode_byte(std::string& out, unsigned char c) {
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

// The path and query percent-encode sets, for the bytes a browser would escape.
std::string encode(std::string_view s, bool query) {
  std::string out;
  for (unsigned char c : s) {
    bool esc = c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || (query ? c == '#' || c == '\''
                                                                                      : c == '#' || c == '`' || c == '{' || c == '}' || c == '?');
    if (esc)
      percent_encode_byte(out, c);
    else
      out += static_cast<char>(c);
  }
  return out;
}

std::string_view trim_c0_space(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) s.remove_suffix(1);
  return s;
}

// Resolves "." and ".." segments of a special path.
std::string normalise_path(std::string_view raw) {
  std::vector<std::string> out;
  std::size_t start = 1;
  bool trailing = false;
  while (start <= raw.size()) {
    std::size_t end = raw.find('/', start);
    if (end == std::string_view::npos) end = raw.size();
    std::string seg(raw.substr(start, end - start));
    std::string low = text::ascii_lower(seg);
    trailing = false;
    if (low == ".." || low == ".%2e" || low == "%2e." || low == "%2e%2e") {
      if (!out.empty()) out.pop_back();
      trailing = true;
    } else if (low == "." || low == "%2e") {
      trailing = true;
    } else {
      out.push_back(std::move(seg));
    }
    start = end + 1;
  }
  std::string path;
  for (const auto& s : out) path += "/" + s;
  if (trailing || path.empty()) path += "/";
  return path;
}

}  // namespace

std::vector<std::string> WebUrl::segments() const {
  std::vector<std::string> out;
  std::string_view p = path;
  if (p.starts_with('/')) p.remove_prefix(1);
  std::size_t start = 0;
  while (start <= p.size()) {
    std::size_t end = p.find('/', start);
    if (end == std::string_view::npos) end = p.size();
    out.emplace_back(p.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

Result<WebUrl> parse_web_url(std::string_view input) {
  std::string text;
  for (char c : trim_c0_space(input))
    if (c != '\t' && c != '\n' && c != '\r') text += c;
  std::string_view s = text;
  WebUrl url;
  std::size_t colon = s.find(':');
  if (s.empty() || !is_alpha(s[0]) || colon == std::string_view::npos) return fail("relative URL without a base");
  for (std::size_t i = 1; i < colon; ++i)
    if (!is_alpha(s[i]) && !is_digit(s[i]) && s[i] != '+' && s[i] != '-' && s[i] != '.')
      return fail("relative URL without a base");
  url.scheme = text::ascii_lower(s.substr(0, colon));
  std::string_view rest = s.substr(colon + 1);
  bool special = std::find(kSpecial.begin(), kSpecial.end(), url.scheme) != kSpecial.end();
  std::string_view fragmentless = rest.substr(0, rest.find('#'));
  if (!special) {
    // Opaque addresses (mailto:, data:, javascript:) only need their scheme here.
    url.path = std::string(fragmentless);
    url.href = url.scheme + ":" + url.path;
    return url;
  }
  std::string slashed(fragmentless);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  std::string_view r = slashed;
  while (r.starts_with('/')) r.remove_prefix(1);
  std::size_t auth_end = r.find_first_of("/?");
  std::string_view authority = r.substr(0, auth_end);
  std::string_view after = auth_end == std::string_view::npos ? std::string_view{} : r.substr(auth_end);
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority, port;
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return fail("invalid IPv6 address");
    host = authority.substr(0, close + 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return fail("invalid IPv6 address");
      port = authority.substr(close + 2);
    }
  } else if (auto pc = authority.rfind(':'); pc != std::string_view::npos) {
    host = authority.substr(0, pc);
    port = authority.substr(pc + 1);
  }
  if (host.empty() && url.scheme != "file") return fail("empty host");
  std::string h = text::ascii_lower(percent_decode(host));
  if (!h.starts_with('['))
    for (unsigned char c : h)
      if (c <= 0x20 || c == 0x7F || std::string_view("#%/:<>?@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos)
        return fail("invalid domain character");
  url.host = h;
  if (!port.empty()) {
    std::uint32_t v = 0;
    for (char c : port) {
      if (!is_digit(c)) return fail("invalid port number");
      v = v * 10 + static_cast<std::uint32_t>(c - '0');
      if (v > 65535) return fail("invalid port number");
    }
    const bool default_port = (url.scheme == "http" && v == 80) || (url.scheme == "https" && v == 443);
    if (!default_port) url.port = static_cast<std::uint16_t>(v);
  }
  std::string_view path = after.substr(0, after.find('?'));
  if (auto q = after.find('?'); q != std::string_view::npos) {
    url.has_query = true;
    url.query = encode(after.substr(q + 1), true);
  }
  url.path = normalise_path(encode(path.empty() ? "/" : path, false));
  url.href = url.scheme + "://" + url.host + (url.port ? ":" + std::to_string(*url.port) : "") + url.path +
             (url.has_query ? "?" + url.query : "");
  return url;
}

std::string percent_decode(std::string_view s) {
  std::string bytes;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      int hi = i + 1 < s.size() ? hex_value(s[i + 1]) : -1;
      int lo = i + 2 < s.size() ? hex_value(s[i + 2]) : -1;
      if (hi >= 0 && lo >= 0) {
        bytes += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    bytes += s[i];
  }
  if (text::is_valid_utf8(bytes)) return bytes;
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) text::append_utf8(out, text::next_scalar(bytes, i));
  return out;
}

std::string form_urlencode(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (is_alpha(static_cast<char>(c)) || is_digit(static_cast<char>(c)) || c == '*' || c == '-' || c == '.' || c == '_')
      out += static_cast<char>(c);
    else if (c == ' ')
      out += '+';
    else
      percent_encode_byte(out, c);
  }
  return out;
}

}  // namespace qb::import
