#pragma once
// Accelerator texts ("CmdOrCtrl+Shift+Period") as the UI and the settings store them, turned into
// the four modifier names the shortcut parser knows. Pure functions.

#include <string>
#include <string_view>

namespace qb::hotkeys {

// One trimmed token, with a modifier alias replaced by "Control", "Shift", "Alt" or "Super".
std::string accelerator_token(std::string_view token);
// Every "+"-separated piece mapped through accelerator_token, in input order.
std::string normalize_accelerator(std::string_view text);
// A shortcut needs a modifier, except a lone F1 to F24.
bool hotkey_is_allowed(std::string_view text);

}  // namespace qb::hotkeys
