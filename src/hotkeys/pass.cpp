/*
 * Takes each hotkey entry through a chain of checks that ends at its first refusal; a refused
 * entry is logged and recorded while the rest carry on. Accepted entries are remembered by
 * combination, so a desktop that answers after the return can still be matched to a problem key.
 * The plugin's finish_pass comes last, when the whole set is known.
 */
#include "hotkeys/pass.hpp"

#include <map>
#include <set>

#include "hotkeys/accelerator.hpp"
#include "json/keyed_text.hpp"
#include "log/log.hpp"

namespace qb::hotkeys {

PassResult run_registration_pass(ShortcutPlugin& plugin, std::vector<HotkeyEntry> entries,
                                 std::function<void(HotkeyProblems)> on_later_problems) {
  if (auto r = plugin.unregister_all(); !r)
    log::warn("hotkeys", "unregistering global shortcuts failed: {}", r.error().display());

  PassResult out;
  // Filled before the plugin is asked, so a combination the plugin refuses still makes a later
  // entry with it a duplicate.
  std::set<std::uint32_t> seen;
  struct Registered {
    std::string problem_key;
    std::function<std::string(const std::string&)> describe;
  };
  std::map<std::uint32_t, Registered> registered;  // by combination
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
      // The handler is moved away, but describe is copied because a refusal still needs it below.
      if (auto reg = plugin.register_shortcut(*parsed, std::move(e.handler)); !reg) reason = reg.error().display();
      else registered[parsed->id()] = {e.problem_key, e.describe};
    }
    if (reason.empty()) continue;
    log::warn("hotkeys", "{}", e.describe(reason));
    out.problems[e.problem_key] = "err.hotkey";
    out.failed.push_back(e.text);
  }
  ShortcutPlugin::UnboundShortcuts on_unbound;
  if (on_later_problems)
    on_unbound = [problems = out.problems, registered = std::move(registered),
                  report = std::move(on_later_problems)](const std::vector<Shortcut>& unbound) {
      // Each report starts from the pass's own problems, so a shortcut missing from the newest
      // list loses its earlier late problem.
      HotkeyProblems all = problems;
      for (const auto& s : unbound) {
        auto it = registered.find(s.id());
        if (it == registered.end()) continue;
        if (s.held_on.empty()) {
          log::warn("hotkeys", "{}", it->second.describe("the desktop did not bind it"));
          all[it->second.problem_key] = "err.hotkey";
        } else {
          // The windows show the key the desktop holds in place of the one typed.
          log::warn("hotkeys", "{}", it->second.describe("the desktop holds it on " + s.held_on));
          all[it->second.problem_key] = json::keyed_text("err.hotkeyMoved", {{"key", s.held_on}});
        }
      }
      report(std::move(all));
    };
  // Needed even without a callback: the portal plugin binds nothing until this call.
  plugin.finish_pass(std::move(on_unbound));
  return out;
}

}  // namespace qb::hotkeys
