// The OBS failures the user interface tells apart, carried as their texts inside error chains
// and recognised again by those texts.
#include <fmt/format.h>

#include <charconv>

#include "obs/session.hpp"

namespace qb::obs {

namespace {
constexpr std::string_view kOff =
    "OBS WebSocket server is off (Tools \xE2\x86\x92 WebSocket Server Settings \xE2\x86\x92 Enable WebSocket server)";
constexpr std::string_view kNotRunning =
    "OBS is not running or WebSocket server is off (Tools \xE2\x86\x92 WebSocket Server Settings)";
constexpr std::string_view kPassword = "OBS password is wrong";
constexpr std::string_view kNoBrowserSource =
    "This OBS has no Browser source; OBS from obsproject.com or Flathub includes it";
constexpr std::string_view kTimeoutHead = "OBS did not respond within ";
constexpr std::string_view kTimeoutTail = " seconds";

// The seconds of a timeout text as a duration; none for a number no duration holds: negative,
// "inf", "nan", or past the 292 years a signed nanosecond count reaches (9.2e18 ns keeps clear
// of the rounding at its very end).
std::optional<rt::Duration> checked_seconds(double secs) {
  double ns = secs * 1e9;
  if (!(ns >= 0 && ns < 9.2e18)) return std::nullopt;
  return rt::Duration(static_cast<rt::Duration::rep>(ns));
}

std::optional<ObsError> parse(std::string_view text) {
  if (text == kOff) return ObsError{ObsErrorKind::Off};
  if (text == kNotRunning) return ObsError{ObsErrorKind::NotRunning};
  if (text == kPassword) return ObsError{ObsErrorKind::Password};
  if (text == kNoBrowserSource) return ObsError{ObsErrorKind::NoBrowserSource};
  if (text.starts_with(kTimeoutHead) && text.ends_with(kTimeoutTail) &&
      text.size() > kTimeoutHead.size() + kTimeoutTail.size()) {
    auto num = text.substr(kTimeoutHead.size(), text.size() - kTimeoutHead.size() - kTimeoutTail.size());
    float secs = 0;
    auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), secs);
    if (ec == std::errc() && p == num.data() + num.size())
      if (auto d = checked_seconds(secs)) return ObsError{ObsErrorKind::Timeout, *d};
  }
  return std::nullopt;
}
}  // namespace

std::string ObsError::text() const {
  switch (kind) {
    case ObsErrorKind::Off: return std::string(kOff);
    case ObsErrorKind::NotRunning: return std::string(kNotRunning);
    case ObsErrorKind::Password: return std::string(kPassword);
    case ObsErrorKind::NoBrowserSource: return std::string(kNoBrowserSource);
    case ObsErrorKind::Timeout: {
      // Seconds as a single-precision number in its shortest form: 10, not 10.0.
      float secs = static_cast<float>(std::chrono::duration<double>(timeout).count());
      char buf[32];
      auto [p, ec] = std::to_chars(buf, buf + sizeof buf, secs);
      return fmt::format("{}{}{}", kTimeoutHead, std::string_view(buf, p - buf), kTimeoutTail);
    }
  }
  return {};
}

std::optional<ObsError> find_obs_error(const Error& e) {
  for (const auto& m : e.chain())
    if (auto found = parse(m)) return found;
  return std::nullopt;
}

std::string obs_error_key(const Error& e) {
  auto found = find_obs_error(e);
  if (!found) return "err.obs";
  switch (found->kind) {
    case ObsErrorKind::Off: return "err.obsOff";
    case ObsErrorKind::NotRunning: return "err.obsNotRunning";
    case ObsErrorKind::Password: return "err.obsPassword";
    case ObsErrorKind::NoBrowserSource: return "err.obsNoBrowserSource";
    case ObsErrorKind::Timeout: return "err.obsTimeout";
  }
  return "err.obs";
}

}  // namespace qb::obs
