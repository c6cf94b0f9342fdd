#pragma once
// The global-shortcut layer over the desktop's shortcut port: a parser for normalised
// accelerators and the X11 plugin.

#include <memory>
#include <string_view>

#include "error/error.hpp"
#include "state/shortcuts.hpp"

namespace qb::hotkeys {

// The port's names, as the hotkeys code uses them throughout.
using app::KeyState;
using app::Modifier;
using app::Shortcut;
using app::ShortcutHandler;
using app::ShortcutPlugin;
using app::kAlt;
using app::kControl;
using app::kShift;
using app::kSuper;

// Parses a normalised accelerator: any number of modifiers ("Control", "Shift", "Alt", "Super"),
// then exactly one key code name ("KeyK", "Digit1", "Period", "F5", "ArrowUp", …).
Result<Shortcut> parse_shortcut(std::string_view normalized);

// Grabs keys on the X server's root window ($DISPLAY); handlers run on the grab thread.
Result<std::unique_ptr<ShortcutPlugin>> open_x11_shortcuts();

}  // namespace qb::hotkeys
