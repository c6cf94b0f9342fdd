/*
 * Turns a failure into a keyed text by comparing its English messages with fixed openings and
 * phrases; the first match wins, so the order of the checks decides the text, and a general key is
 * left for the rest. Import problems are judged by `message()` alone, while link failures are also
 * searched through the whole error chain, where the helpers find the status code and the address
 * that failed. The matched wording is thus a contract with the code that raises the errors: a
 * reworded message falls through to a later, vaguer text.
 */
#include "import/import_errors.hpp"

#include <charconv>
#include <optional>

#include "import/media_types.hpp"
#include "import/zip_archive.hpp"
#include "json/keyed_text.hpp"
#include "net/http_client.hpp"
#include "url/url.hpp"

namespace qb::import {

namespace {

// Ends in the dot, so whatever follows it in the message is the bare extension: "Unsupported file
// type .xyz" yields "xyz".
constexpr std::string_view kUnsupportedHead = "Unsupported file type .";

bool any_starts_with(const Error& e, std::string_view head) {
  for (const auto& m : e.chain())
    if (m.starts_with(head)) return true;
  return false;
}

bool any_contains(const Error& e, std::string_view part) {
  for (const auto& m : e.chain())
    if (m.find(part) != std::string::npos) return true;
  return false;
}

// The status of an HTTP client's status error ("HTTP status client error (404 Not Found) for
// url (…)"), 0 for any other text.
unsigned http_status_of(const Error& e) {
  constexpr std::string_view kHead = "HTTP status ";
  for (const auto& m : e.chain()) {
    if (!m.starts_with(kHead)) continue;
    // In "HTTP status client error (404 Not Found)" the number starts right after the first
    // bracket, and `from_chars` stops at the space, giving 404. A line without a number there is
    // passed over and the search goes on.
    auto open = m.find('(');
    if (open == std::string::npos) continue;
    unsigned code = 0;
    auto [p, ec] = std::from_chars(m.data() + open + 1, m.data() + m.size(), code);
    if (ec == std::errc()) return code;
  }
  return 0;
}

// The address a failure names last: the hop a redirect led to, or the address a status came
// from; none when it names only the address asked for.
std::optional<std::string> failed_address(const Error& e) {
  constexpr std::string_view kHop = "redirected to ", kStatusUrl = " for url (";
  std::optional<std::string> out;
  // There is no early exit: a later line of the chain overwrites an earlier one, so the last
  // address named is returned.
  for (const auto& m : e.chain()) {
    if (m.starts_with(kHop)) {
      out = m.substr(kHop.size());
    } else if (auto at = m.rfind(kStatusUrl);
               m.starts_with("HTTP status ") && at != std::string::npos && m.ends_with(')')) {
      // Takes what lies between the last " for url (" and the closing bracket; the final 1
      // subtracted is that bracket, so brackets inside the address itself survive.
      out = m.substr(at + kStatusUrl.size(), m.size() - at - kStatusUrl.size() - 1);
    }
  }
  return out;
}

}  // namespace

std::string shown_import_problem(std::string_view label, const Error& failure) {
  const std::string& m = failure.message();
  if (m.starts_with(kUnsupportedHead))
    return json::keyed_text("err.import.unsupported",
                            {{"name", label}, {"ext", std::string_view(m).substr(kUnsupportedHead.size())}});
  if (m == kTooLarge) return json::keyed_text("err.import.tooLarge", {{"name", label}, {"limit", kMaxMediaLimitText}});
  if (m == kNotSound) return json::keyed_text("err.import.notSound", {{"name", label}});
  if (m == "not a valid zip archive") return json::keyed_text("err.import.notZip", {{"name", label}});
  if (m == kArchiveTooLarge) return json::keyed_text("err.import.zipTooLarge", {{"name", label}});
  // Failed writes get their own text, apart from the openings below, which all count as a file
  // that could not be read.
  if (m.starts_with("writing ")) return json::keyed_text("err.import.notSaved", {{"name", label}});
  for (std::string_view head : {"reading ", "copying ", "opening ", "creating ", "extracting into "})
    if (m.starts_with(head)) return json::keyed_text("err.import.unreadable", {{"name", label}});
  return json::keyed_text("err.import.failed", {{"name", label}});
}

std::string shown_no_media(std::string_view label) { return json::keyed_text("err.import.noMedia", {{"name", label}}); }

std::string shown_import_limit(std::size_t files) {
  return json::keyed_text("err.import.limit", {{"n", std::to_string(files)}});
}

std::string shown_url_failure(std::string_view address, const Error& failure) {
  const std::string& m = failure.message();
  // These two are settled before a host is worked out: the first shows the address whole, the
  // second names nothing.
  if (m.starts_with("invalid URL ")) return json::keyed_text("err.url.invalid", {{"url", address}});
  if (m == "Only http and https URLs are supported") return json::keyed_text("err.url.scheme");
  // The host shown is the one that failed: after a redirect, the hop's, not the first one's.
  const std::optional<std::string> failed = failed_address(failure);
  // A view into `failed` or `address`, so `failed` has to stay alive as long as it is used.
  const std::string_view named = failed ? std::string_view(*failed) : address;
  // Starts as the whole address, so one that does not parse or has no host is still shown as it
  // stands.
  std::string host(named);
  if (auto url = url::parse_url(named); url && url->host) host = *url->host;
  // The proxy checks run ahead of the general ones, because the timeout check further down would
  // name the site's host.
  if (any_starts_with(failure, net::kProxyLogin)) return json::keyed_text("err.url.proxyLogin");
  // A stalled proxy is the proxy's slowness, not the site's: it is the host named.
  for (const auto& line : failure.chain())
    if (line.starts_with(net::kProxySilent))
      if (auto at = line.find(": "); at != std::string::npos) {
        // The proxy's address is what follows the first ": " of the line; its host is shown, or
        // the text itself when no host can be parsed from it. A line without ": " is skipped and
        // the later checks decide.
        const std::string named = line.substr(at + 2);
        auto proxy = url::parse_url(named);
        return json::keyed_text("err.url.timeout", {{"host", proxy && proxy->host ? *proxy->host : named}});
      }
  if (m.starts_with(kUnsupportedHead))
    return json::keyed_text("err.url.unsupported", {{"ext", std::string_view(m).substr(kUnsupportedHead.size())}});
  if (m == kTooLarge) return json::keyed_text("err.url.tooLarge", {{"host", host}, {"limit", kMaxMediaLimitText}});
  if (m == kNotSound) return json::keyed_text("err.url.notSound", {{"host", host}});
  if (m == "Twitch clip not found") return json::keyed_text("err.url.clipNotFound");
  if (m.starts_with("Twitch changed its API")) return json::keyed_text("err.url.twitchChanged");
  // A result of 0 means no status was found and falls through. Otherwise 404 and 410 read as not
  // found, 401 and 403 as denied, and any other code, such as 503, is shown as a number.
  if (unsigned code = http_status_of(failure)) {
    if (code == 404 || code == 410) return json::keyed_text("err.url.notFound", {{"host", host}});
    if (code == 401 || code == 403) return json::keyed_text("err.url.denied", {{"host", host}});
    return json::keyed_text("err.url.status", {{"host", host}, {"code", std::to_string(code)}});
  }
  // From here to the certificate check the whole chain is searched, so a specific cause is
  // reported ahead of the general "error sending request for url" message tested after it.
  if (any_contains(failure, "is a local or private network address") ||
      any_contains(failure, "is a local network name"))
    return json::keyed_text("err.url.private", {{"host", host}});
  if (any_starts_with(failure, "Could not resolve host"))
    return json::keyed_text("err.url.unknownHost", {{"host", host}});
  // A connection that took too long and a request that ran out of its whole time share one text.
  if (any_starts_with(failure, "connect timed out") || any_starts_with(failure, "timed out after"))
    return json::keyed_text("err.url.timeout", {{"host", host}});
  if (any_starts_with(failure, "too many redirects")) return json::keyed_text("err.url.redirects", {{"host", host}});
  if (any_contains(failure, "SSL") || any_contains(failure, "certificate"))
    return json::keyed_text("err.url.tls", {{"host", host}});
  // Reached only when none of the causes above was recognised in the chain, so the text says no
  // more than that the host could not be reached.
  if (m.starts_with("error sending request for url") || m == "contacting Twitch")
    return json::keyed_text("err.url.unreachable", {{"host", host}});
  // Concerns a failure while the body was being read, hence a text of its own, separate from an
  // unreachable host.
  if (m.starts_with("error reading response body from url"))
    return json::keyed_text("err.url.interrupted", {{"host", host}});
  return json::keyed_text("err.url.failed", {{"host", host}});
}

}  // namespace qb::import
