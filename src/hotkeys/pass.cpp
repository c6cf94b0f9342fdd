#include "hotkeys/pass.hpp"

#include <set>

#include "hotkeys/accelerator.hpp"
#include "log/log.hpp"

namespace qb::hotkeys {

PassResult run_registration_pass(ShortcutPlugin& plugin, std::vector<HotkeyEntry> entries) {
  if (auto r = plugin.unregister_all(); !r)
    log::warn("hotkeys", "unregistering global shortcuts failed: {}", r.error().display());

  PassResult out;
  std::set<std::uint32_t> seen;
  for (auto& e : entries) {
    std::string reason;
    if (!hotkey_is_allowed(e.text)) {
      reason = "shortcut requires a modifier (except F1\u2013F24)";
    } else if (auto parsed = parse_shortcut(normalize_accelerator(e.text)); !parsed) {
      reason = parsed.error().display();
    } else if (!seen.insert(parsed->id()).second) {
      reason = "already used by another shortcut";
    } else {
      parsed->description = std::move(e.description);
      if (auto reg = plugin.register_shortcut(*parsed, std::move(e.handler)); !reg) reason = reg.error().display();
    }
    if (reason.empty()) continue;
    log::warn("hotkeys", "{}", e.describe(reason));
    out.problems[e.problem_key] = "err.hotkey";
    out.failed.push_back(e.text);
  }
  plugin.finish_pass();
  return out;
}

}  // namespace qb::hotkeys
