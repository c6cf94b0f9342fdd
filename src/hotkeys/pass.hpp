#pragma once
// One registration pass over a set of hotkeys: each entry is checked (modifier rule, parser,
// duplicate combination, the plugin's own refusal) and the failures are collected for the status.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "hotkeys/shortcut.hpp"

namespace qb::hotkeys {

struct HotkeyEntry {
  std::string text;         // as stored (trimmed for random entries)
  std::string problem_key;  // "__panic", "__pause", a card id, "__random:<i>"
  // Builds the warning for a refused entry from the reason.
  std::function<std::string(const std::string& reason)> describe;
  ShortcutHandler handler;
  std::string description;  // what the shortcut does, as the desktop may list it
};

// Ordered by key, byte-wise; every value is "err.hotkey".
using HotkeyProblems = std::map<std::string, std::string>;

struct PassResult {
  HotkeyProblems problems;
  std::vector<std::string> failed;  // texts in the order they were tried
};

// Unregisters everything, then registers `entries` in order. A desktop that refuses or drops
// registered entries only later (the portal) is told through `on_later_problems`: the pass's
// problems with those entries added, the whole map each time it changes.
PassResult run_registration_pass(ShortcutPlugin& plugin, std::vector<HotkeyEntry> entries,
                                 std::function<void(HotkeyProblems)> on_later_problems = nullptr);

}  // namespace qb::hotkeys
