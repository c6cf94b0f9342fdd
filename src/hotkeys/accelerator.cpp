/*
 * Rewrites a shortcut text piece by piece into the spelling parse_shortcut expects, and decides
 * whether a text may serve as a hotkey at all. The check normalizes its input first, so raw and
 * normalized texts get the same answer.
 */
#include "hotkeys/accelerator.hpp"

#include <array>
#include <utility>

#include "text/text.hpp"

namespace qb::hotkeys {

namespace {
constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kAliases{{
    {"cmdorctrl", "Control"},
    {"cmdorcontrol", "Control"},
    {"commandorctrl", "Control"},
    {"commandorcontrol", "Control"},
    {"ctrl", "Control"},
    {"control", "Control"},
    {"cmd", "Super"},
    {"command", "Super"},
    {"meta", "Super"},
    {"super", "Super"},
    {"alt", "Alt"},
    {"option", "Alt"},
    {"shift", "Shift"},
}};
}  // namespace

// Case is folded only for the alias lookup; a token that is no alias keeps its own case.
std::string accelerator_token(std::string_view token) {
  std::string trimmed = text::trim(token);
  std::string folded = text::ascii_lower(trimmed);
  for (auto [alias, canonical] : kAliases)
    if (folded == alias) return std::string(canonical);
  return trimmed;
}

// Empty pieces survive: "ctrl+" becomes "Control+", which parse_shortcut then rejects for having
// no key.
std::string normalize_accelerator(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  for (;;) {
    std::size_t plus = text.find('+', start);
    std::string_view piece = text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    out += accelerator_token(piece);
    if (plus == std::string_view::npos) break;
    out += '+';
    start = plus + 1;
  }
  return out;
}

bool hotkey_is_allowed(std::string_view text) {
  std::string n = normalize_accelerator(text);
  // A plus is enough here; parse_shortcut checks that the pieces before the last are modifiers.
  if (n.find('+') != std::string::npos) return true;
  if (n.size() < 2 || n[0] != 'F') return false;
  unsigned value = 0;
  for (std::size_t i = 1; i < n.size(); ++i) {
    if (n[i] < '0' || n[i] > '9') return false;
    value = value * 10 + static_cast<unsigned>(n[i] - '0');
    if (value > 24) return false;  // also stops overflow on long digit runs
  }
  return value >= 1;
}

}  // namespace qb::hotkeys
