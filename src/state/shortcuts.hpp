#pragma once
// The global-shortcut port of the desktop: a combination, its identity, and the plugin that
// registers combinations with the desktop (X11) or with a fake in tests. The parser and the X11
// plugin live in hotkeys, which builds on this port.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "error/error.hpp"

namespace qb::state {

enum Modifier : std::uint8_t { kControl = 1, kShift = 2, kAlt = 4, kSuper = 8 };

struct Shortcut {
  std::uint8_t modifiers = 0;
  std::uint16_t key = 0;     // index into the key table
  std::uint32_t keysym = 0;  // X11 keysym of the key
  std::string key_name;      // the key's code name as the UI writes it ("KeyK")
  std::string description;   // what it does, for desktops that list the app's shortcuts
  // Told back by a desktop that holds the shortcut on another key than the one asked for (the
  // user picked it in the desktop's settings): that key as the desktop describes it.
  std::string held_on;

  // Depends only on the modifier set and the key, so "Control+Shift+KeyK" and
  // "Shift+Control+KeyK" share one identity.
  std::uint32_t id() const { return (static_cast<std::uint32_t>(key) << 4) | modifiers; }
};

enum class KeyState { pressed, released };
using ShortcutHandler = std::function<void(const Shortcut&, KeyState)>;

class ShortcutPlugin {
 public:
  virtual ~ShortcutPlugin() = default;
  virtual Status unregister_all() = 0;
  // Fails when the combination cannot be taken (for example another program holds it).
  virtual Status register_shortcut(const Shortcut& shortcut, ShortcutHandler handler) = 0;
  // Every registration of a pass is made: a plugin that hands the desktop the whole set at once
  // (the desktop portal) does so now. Such a desktop answers later, and may drop shortcuts later
  // still: `on_unbound` then gets the pass's shortcuts it does not hold, the whole list each time
  // that changes (empty once all are bound again), on the plugin's thread, never after the next
  // pass has begun. One the desktop holds on another key comes with that key in `held_on`.
  using UnboundShortcuts = std::function<void(const std::vector<Shortcut>& unbound)>;
  virtual void finish_pass(UnboundShortcuts on_unbound) { (void)on_unbound; }
};

}  // namespace qb::state
