#pragma once
// The global-shortcut layer: a parser for normalised accelerators, combination identities, and a
// plugin interface that registers shortcuts with the desktop (X11) or with a fake in tests.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "error/error.hpp"

namespace qb::hotkeys {

enum Modifier : std::uint8_t { kControl = 1, kShift = 2, kAlt = 4, kSuper = 8 };

struct Shortcut {
  std::uint8_t modifiers = 0;
  std::uint16_t key = 0;       // index into the key table
  std::uint32_t keysym = 0;    // X11 keysym of the key
  std::string key_name;        // the key's code name as the UI writes it ("KeyK")

  // Depends only on the modifier set and the key, so "Control+Shift+KeyK" and
  // "Shift+Control+KeyK" share one identity.
  std::uint32_t id() const { return (static_cast<std::uint32_t>(key) << 4) | modifiers; }
};

// Parses a normalised accelerator: any number of modifiers ("Control", "Shift", "Alt", "Super"),
// then exactly one key code name ("KeyK", "Digit1", "Period", "F5", "ArrowUp", …).
Result<Shortcut> parse_shortcut(std::string_view normalized);

enum class KeyState { pressed, released };
using ShortcutHandler = std::function<void(const Shortcut&, KeyState)>;

class ShortcutPlugin {
 public:
  virtual ~ShortcutPlugin() = default;
  virtual Status unregister_all() = 0;
  // Fails when the combination cannot be taken (for example another program holds it).
  virtual Status register_shortcut(const Shortcut& shortcut, ShortcutHandler handler) = 0;
};

// Grabs keys on the X server's root window ($DISPLAY); handlers run on the grab thread.
Result<std::unique_ptr<ShortcutPlugin>> open_x11_shortcuts();

}  // namespace qb::hotkeys
