/*
 * Turns absolute URL text into a Url and back into text. parse_url reads the scheme, then cuts off
 * fragment, query and authority in that order, so that what remains is the path. Whether the
 * scheme is in kSpecial steers the rest: backslashes count as slashes, hosts are read as domains
 * or IPv4 numbers, and default ports are dropped. Components are stored already encoded or
 * normalised, so href only joins them, and code that fills a Url by hand must store encoded text
 * too. A failure comes back as a Result with its reason, and no state is kept between calls.
 */
#include "url/url.hpp"

#include <unicode/uidna.h>

#include <fmt/format.h>
#include <algorithm>
#include <charconv>

#include "text/percent.hpp"

namespace qb::url {
namespace {

// A scheme counts as special by being listed in kSpecial, so adding a row changes how its slashes,
// host, port and query are parsed, not just its default port. An empty default_port, as for
// "file", means no port is ever dropped as the default.
struct SchemeInfo {
  std::string_view name;
  std::optional<std::uint16_t> default_port;
};
constexpr SchemeInfo kSpecial[] = {{"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}, {"ftp", 21}, {"file", {}}};

// Expects a lower-case scheme, which parse_url has produced by the time it asks. The pointer goes
// into a constant table, so it stays valid; null means not special.
const SchemeInfo* special_scheme(std::string_view scheme) {
  for (const auto& s : kSpecial)
    if (s.name == scheme) return &s;
  return nullptr;
}

// These ASCII tests are written out so that the locale has no say and negative char values are
// harmless.
bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Percent-encode sets of the standard, as predicates over one byte.
bool in_c0_set(unsigned char c) { return c < 0x20 || c > 0x7E; }
// The sets differ because each component has its own delimiters: "#" is harmless inside a fragment
// but would end a query, and "?" would end a path but not a query.
bool in_fragment_set(unsigned char c) {
  return in_c0_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool in_query_set(unsigned char c) { return in_c0_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>'; }
bool in_special_query_set(unsigned char c) { return in_query_set(c) || c == '\''; }
bool in_path_set(unsigned char c) {
  return in_query_set(c) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
}
// With ":" and "@" encoded, the separators href writes around the credentials stay unambiguous: a
// password "p:q" is stored as "p%3Aq".
bool in_userinfo_set(unsigned char c) {
  return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= ']') ||
         c == '|';
}
// Unlike in_path_set this includes "%", so the text is taken as raw: "a%20b" becomes "a%2520b" and
// decodes back to exactly what was given.
bool in_segment_set(unsigned char c) { return in_path_set(c) || c == '/' || c == '%'; }

// Works byte by byte, so a UTF-8 character becomes one escape per byte. Unless the set holds "%",
// escapes already in the text pass through unchanged and are not encoded twice.
template <class Pred>
std::string encode(std::string_view s, Pred in_set) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (in_set(c)) out += fmt::format("%{:02X}", c);
    else out += ch;
  }
  return out;
}

// "%" is absent here because non-special hosts keep their escapes; forbidden_domain_char adds it
// for domains, which are decoded before the test.
bool forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|': return true;
    default: return false;
  }
}
bool forbidden_domain_char(unsigned char c) { return forbidden_host_char(c) || c < 0x20 || c == '%' || c == 0x7F; }

// One IPv4 part: decimal, "0x" hex or leading-zero octal.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int base = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    base = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    base = 8;
  }
  // Only a bare "0x" gets here with nothing left, and it counts as zero. A lone "0" was too short
  // for either prefix and is read as decimal.
  if (s.empty()) return 0;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  // Requiring the whole part to be consumed rejects digits outside the base: "018" is read as
  // octal, stops at the 8 and fails. A value too large for 64 bits fails through ec.
  if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Returns at least one part, even for empty input, so callers may use back() directly. The parts
// are views into s, which must outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    auto pos = s.find(sep, start);
    out.push_back(s.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
    if (pos == std::string_view::npos) return out;
    start = pos + 1;
  }
}

// Decides by the last label alone whether a host must be an IPv4 address. One trailing dot is
// ignored, so "1.2.3.4." qualifies; "example.1" does too and then fails in parse_ipv4 instead of
// passing as a domain.
bool ends_in_number(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  auto last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), ascii_digit)) return true;
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X'))
    return std::all_of(last.begin() + 2, last.end(), [](char c) { return text::hex_value(c) >= 0; });
  return false;
}

Result<std::string> parse_ipv4(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  // At most four parts also keeps the shift for the limit below from going negative.
  if (parts.size() > 4) return fail("invalid IPv4 address");
  std::vector<std::uint64_t> nums;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return fail("invalid IPv4 address");
    nums.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < nums.size(); ++i)
    if (nums[i] > 255) return fail("invalid IPv4 address");
  std::uint64_t limit = 1ull << (8 * (5 - nums.size()));
  if (nums.back() >= limit) return fail("invalid IPv4 address");
  std::uint64_t addr = nums.back();
  for (std::size_t i = 0; i + 1 < nums.size(); ++i) addr += nums[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", (addr >> 24) & 255, (addr >> 16) & 255, (addr >> 8) & 255, addr & 255);
}

Result<std::string> to_ascii_domain(const std::string& domain) {
  UErrorCode err = U_ZERO_ERROR;
  UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &err);
  if (U_FAILURE(err)) return fail("invalid international domain name");
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                     static_cast<int32_t>(out.size()), &info, &err);
  // Closed before the result is examined, so the error return does not leak the handle.
  uidna_close(idna);
  // Hyphen placement rules are not part of the URL standard's domain-to-ASCII.
  constexpr std::uint32_t kIgnored = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4 |
                                     UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                     UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;
  // ICU reports two ways: err for a failed call, such as a buffer too small, and info.errors for
  // names that break the IDNA rules. Both must be checked.
  if (U_FAILURE(err) || (info.errors & ~kIgnored) != 0) return fail("invalid international domain name");
  out.resize(static_cast<std::size_t>(n));
  return out;
}

Result<std::string> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    // A lone "[" is also its own last character and fails here, so the substr below has two
    // brackets to strip.
    if (input.back() != ']') return fail("invalid IPv6 address");
    std::string out = "[";
    for (char c : input.substr(1, input.size() - 2)) {
      if (text::hex_value(c) < 0 && c != ':' && c != '.') return fail("invalid IPv6 address");
      out += ascii_lower(c);
    }
    return out + "]";
  }
  if (!special) {
    for (char c : input)
      if (c != '%' && forbidden_host_char(static_cast<unsigned char>(c))) return fail("invalid domain character");
    return encode(input, in_c0_set);
  }
  if (input.empty()) return fail("empty host");
  // Decoding comes before the character checks, so an escaped delimiter is caught: "a%2Fb" becomes
  // "a/b" and is refused.
  std::string domain = text::percent_decode(input);
  bool ascii = std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    for (char& c : domain) c = ascii_lower(c);
  } else {
    auto a = to_ascii_domain(domain);
    if (!a) return a;
    domain = *a;
  }
  // Tested again because the IDNA mapping can drop characters, such as a soft hyphen, and leave
  // nothing.
  if (domain.empty()) return fail("empty host");
  for (char c : domain)
    if (forbidden_domain_char(static_cast<unsigned char>(c))) return fail("invalid domain character");
  if (ends_in_number(domain)) return parse_ipv4(domain);
  return domain;
}

bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
// The lengths run from ".." (2) to "%2e%2e" (6); the early return spares longer segments the
// lower-cased copy.
bool is_double_dot(std::string_view s) {
  if (s.size() < 2 || s.size() > 6) return false;
  std::string l;
  for (char c : s) l += ascii_lower(c);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// Resolves dot segments while appending. A final dot segment leaves an empty one to keep the
// trailing slash: "/a/b/.." becomes "/a/". A ".." with nothing left to remove is ignored, so the
// path cannot climb above the root.
void parse_path(std::string_view path, bool special, std::vector<std::string>& segments) {
  std::string p(path);
  if (special)
    for (char& c : p)
      if (c == '\\') c = '/';
  if (!p.empty() && p.front() == '/') p.erase(0, 1);
  auto parts = split(p, '/');
  for (std::size_t i = 0; i < parts.size(); ++i) {
    bool last = i + 1 == parts.size();
    auto seg = parts[i];
    if (is_double_dot(seg)) {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (is_single_dot(seg)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(encode(seg, in_path_set));
    }
  }
}

}  // namespace

bool Url::special() const { return special_scheme(scheme) != nullptr; }

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += fmt::format(":{}", *port);
  }
  if (opaque) {
    out += opaque_path;
  } else {
    // Without a host, a path starting with an empty segment would print as "//…" and be read back
    // as an authority; the "/." prevents that, and parsing removes it again.
    if (!host && segments.size() > 1 && segments[0].empty()) out += "/.";
    for (const auto& s : segments) out += "/" + s;
  }
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

void Url::push_segment(std::string_view raw) { segments.push_back(encode_segment(raw)); }

void Url::pop_if_empty() {
  if (!segments.empty() && segments.back().empty()) segments.pop_back();
}

Result<Url> parse_url(std::string_view input) {
  // Leading and trailing C0 controls and spaces go; tabs and newlines anywhere go.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string s;
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') s += c;

  Url url;
  std::size_t colon = s.find(':');
  // The first character must be a letter, so the colon found is never at position 0 and the scheme
  // is never empty.
  if (s.empty() || !ascii_alpha(s[0]) || colon == std::string::npos) return fail("relative URL without a base");
  for (std::size_t i = 0; i < colon; ++i) {
    char c = s[i];
    if (!ascii_alpha(c) && !ascii_digit(c) && c != '+' && c != '-' && c != '.')
      return fail("relative URL without a base");
    url.scheme += ascii_lower(c);
  }
  std::string_view rest = std::string_view(s).substr(colon + 1);

  // Fragment and query come off first; neither can hold the other's marker before it.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = encode(rest.substr(hash + 1), in_fragment_set);
    rest = rest.substr(0, hash);
  }
  const SchemeInfo* info = special_scheme(url.scheme);
  bool special = info != nullptr;
  auto query_at = rest.find('?');
  std::string_view before_query = rest.substr(0, query_at);
  if (query_at != std::string_view::npos)
    url.query = special ? encode(rest.substr(query_at + 1), in_special_query_set)
                        : encode(rest.substr(query_at + 1), in_query_set);

  auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };
  std::string_view body = before_query;
  bool has_authority = false;
  // These schemes take any number of slashes, even none: "https:h", "https:/h" and "https:\\h" all
  // have the host "h". "file" needs exactly the first two, since a third already begins the path.
  if (special && url.scheme != "file") {
    while (!body.empty() && is_slash(body.front())) body.remove_prefix(1);
    has_authority = true;
  } else if (body.size() >= 2 && is_slash(body[0]) && is_slash(body[1])) {
    body.remove_prefix(2);
    has_authority = true;
  }

  if (has_authority) {
    std::size_t end = 0;
    while (end < body.size() && !is_slash(body[end])) ++end;
    std::string_view authority = body.substr(0, end);
    body = body.substr(end);
    // The last "@" ends the credentials; earlier ones belong to them and get encoded, so "a@b@h"
    // gives user "a%40b" and host "h".
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      auto userinfo = authority.substr(0, at);
      authority = authority.substr(at + 1);
      auto c = userinfo.find(':');
      url.username = encode(userinfo.substr(0, c), in_userinfo_set);
      if (c != std::string_view::npos) url.password = encode(userinfo.substr(c + 1), in_userinfo_set);
    }
    std::string_view host = authority;
    std::size_t port_colon = std::string_view::npos;
    // A colon inside an IPv6 literal does not start the port.
    std::size_t bracket_end = host.rfind(']');
    auto last_colon = host.rfind(':');
    if (last_colon != std::string_view::npos && (bracket_end == std::string_view::npos || last_colon > bracket_end))
      port_colon = last_colon;
    if (port_colon != std::string_view::npos) {
      auto port_text = host.substr(port_colon + 1);
      host = host.substr(0, port_colon);
      if (!port_text.empty()) {
        std::uint32_t port = 0;
        for (char c : port_text) {
          if (!ascii_digit(c)) return fail("invalid port number");
          port = port * 10 + static_cast<std::uint32_t>(c - '0');
          // Checked after each digit, so the number cannot overflow however long the text is,
          // while leading zeros remain allowed.
          if (port > 65535) return fail("invalid port number");
        }
        if (!info || info->default_port != port) url.port = static_cast<std::uint16_t>(port);
      }
    }
    if (url.scheme == "file" && (host.empty() || host == "localhost")) {
      url.host = std::string();
    } else {
      auto h = parse_host(host, special);
      if (!h) return std::unexpected(h.error());
      url.host = std::move(*h);
    }
  } else if (url.scheme == "file") {
    url.host = std::string();
  }

  if (!has_authority && !special && (body.empty() || body.front() != '/')) {
    // Cannot be a base: the rest is one opaque path.
    url.opaque = true;
    url.opaque_path = encode(body, in_c0_set);
    return url;
  }
  parse_path(body, special, url.segments);
  if (special && url.segments.empty()) url.segments.emplace_back();
  return url;
}

std::string encode_segment(std::string_view raw) { return encode(raw, in_segment_set); }

}  // namespace qb::url
