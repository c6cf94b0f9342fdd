/*
 * Decides whether one version text ranks below another, and picks the demanded minimum out of a
 * service's refusal. A comparison parses both texts strictly into views of their parts, then ranks
 * core numbers, pre-release and build metadata in that order, stopping at the first difference. A
 * text that does not parse ends the comparison with false. Nothing is stored between calls.
 */
#include "status/semver.hpp"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/value.hpp"

namespace qb::status {
namespace {

// The identifiers are views into the parsed text, so a Version must not outlive it. An empty list
// means that the part was absent.
struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string_view> pre;
  std::vector<std::string_view> build;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }
bool all_digits(std::string_view s) {
  for (char c : s)
    if (!is_digit(c)) return false;
  return !s.empty();
}

// A lone "0" passes but "01" does not. A number beyond 64 bits, such as 18446744073709551616,
// fails the conversion and so makes the whole version invalid.
std::optional<std::uint64_t> parse_number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Empty pieces are kept, so "a..b" gives three and "" gives one; the callers rely on this to
// refuse stray dots and a bare "-" or "+".
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = s.find('.', start);
    out.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

bool valid_identifiers(const std::vector<std::string_view>& ids, bool numeric_leading_zero_ok) {
  for (auto id : ids) {
    if (id.empty()) return false;
    for (char c : id)
      if (!is_ident_char(c)) return false;
    if (!numeric_leading_zero_ok && all_digits(id) && id.size() > 1 && id[0] == '0') return false;
  }
  return true;
}

std::optional<Version> parse(std::string_view s) {
  Version v;
  // The build part is cut off first because it may hold hyphens: in "1.2.3+a-b" the hyphen must
  // not start a pre-release.
  std::size_t plus = s.find('+');
  if (plus != std::string_view::npos) {
    v.build = split_dots(s.substr(plus + 1));
    if (!valid_identifiers(v.build, true)) return std::nullopt;
    s = s.substr(0, plus);
  }
  std::size_t dash = s.find('-');
  if (dash != std::string_view::npos) {
    v.pre = split_dots(s.substr(dash + 1));
    if (!valid_identifiers(v.pre, false)) return std::nullopt;
    s = s.substr(0, dash);
  }
  auto core = split_dots(s);
  if (core.size() != 3) return std::nullopt;
  auto ma = parse_number(core[0]), mi = parse_number(core[1]), pa = parse_number(core[2]);
  if (!ma || !mi || !pa) return std::nullopt;
  v.major = *ma;
  v.minor = *mi;
  v.patch = *pa;
  return v;
}

// Numeric identifiers by value (digits may be long, so compare without converting); at equal
// value the one with fewer leading zeros ranks lower.
int compare_numeric(std::string_view a, std::string_view b) {
  auto strip = [](std::string_view s) {
    // The last digit stays, so "000" becomes "0". Without leading zeros, the longer number is the
    // larger.
    std::size_t i = 0;
    while (i + 1 < s.size() && s[i] == '0') ++i;
    return s.substr(i);
  };
  auto sa = strip(a), sb = strip(b);
  if (sa.size() != sb.size()) return sa.size() < sb.size() ? -1 : 1;
  if (int c = sa.compare(sb); c != 0) return c < 0 ? -1 : 1;
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return 0;
}

// The first differing pair decides: "rc.2" is below "rc.10" by value, and a number is below a
// word. When one list runs out first, the shorter ranks lower, as "rc" does below "rc.1".
int compare_lists(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    bool na = all_digits(a[i]), nb = all_digits(b[i]);
    int c;
    if (na && nb) c = compare_numeric(a[i], b[i]);
    else if (na != nb) c = na ? -1 : 1;
    else c = a[i] < b[i] ? -1 : (a[i] == b[i] ? 0 : 1);
    if (c != 0) return c;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

int compare(const Version& a, const Version& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // A release ranks above its pre-releases.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  if (int c = compare_lists(a.pre, b.pre); c != 0) return c;
  if (a.build.empty() != b.build.empty()) return a.build.empty() ? -1 : 1;
  return compare_lists(a.build, b.build);
}

}  // namespace

// False also covers equal and invalid texts, so it does not prove that `a` is at least `b`.
bool compare_versions(std::string_view a, std::string_view b) {
  auto va = parse(a), vb = parse(b);
  if (!va || !vb) return false;
  return compare(*va, *vb) < 0;
}

std::optional<std::string> demanded_version(unsigned http_status, const json::Value& body) {
  if (http_status != 426) return std::nullopt;
  const json::Value* error = body.find("error");
  if (!error || !error->is_string() || error->as_string() != "upgrade_required") return std::nullopt;
  const json::Value* min = body.find("min");
  // An empty text is still a demand, distinct from nullopt: the service refused without naming a
  // usable version.
  return min && min->is_string() ? min->as_string() : std::string();
}

}  // namespace qb::status
