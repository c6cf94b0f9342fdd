#pragma once
// The global-shortcut layer over the desktop's shortcut port: a parser for normalised
// accelerators, the X11 plugin and the desktop portal's plugin for Wayland sessions.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "state/shortcuts.hpp"

namespace qb::hotkeys {

// The port's names, as the hotkeys code uses them throughout.
using state::kAlt;
using state::kControl;
using state::KeyState;
using state::kShift;
using state::kSuper;
using state::Modifier;
using state::Shortcut;
using state::ShortcutHandler;
using state::ShortcutPlugin;

// Parses a normalised accelerator: any number of modifiers ("Control", "Shift", "Alt", "Super"),
// then exactly one key code name ("KeyK", "Digit1", "Period", "F5", "ArrowUp", …).
Result<Shortcut> parse_shortcut(std::string_view normalized);

// Grabs keys on the X server's root window ($DISPLAY); handlers run on the grab thread.
Result<std::unique_ptr<ShortcutPlugin>> open_x11_shortcuts();

// Binds shortcuts through the desktop portal's GlobalShortcuts interface on the session bus at
// `bus_address` (empty: this session's); fails when the bus or the interface is not there.
// Handlers run on the plugin's D-Bus thread.
Result<std::unique_ptr<ShortcutPlugin>> open_portal_shortcuts(const std::string& bus_address = {});
// The trigger the portal is asked for, in the desktop's notation ("CTRL+SHIFT+period").
std::string portal_trigger(const Shortcut& s);
// Whether the trigger the desktop describes for a bound shortcut is the one asked for: the user
// may have picked another key in the desktop's dialog. Read case-blind, modifiers in any order
// and by their usual names ("Ctrl+Alt+H" is "CTRL+ALT+h"); none when the description is not in
// that notation (a desktop may word it in the user's language), which is taken as bound.
std::optional<bool> same_portal_trigger(std::string_view asked, std::string_view described);

struct DesktopShortcuts {
  std::unique_ptr<ShortcutPlugin> plugin;
  std::string backend;  // "portal", "x11" or "none"
};
// The portal in a Wayland session that offers it, X11 grabs otherwise. With neither, every
// registration fails saying why both were not available.
DesktopShortcuts open_desktop_shortcuts();

}  // namespace qb::hotkeys
