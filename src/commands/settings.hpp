#pragma once
// The settings commands: the settings window's save, which then brings launch at login, the tray
// language, the usage-signal switches, the windows and the hotkeys in line with the saved record;
// and the reset of the phone remote's token.

#include <memory>

#include "commands/router.hpp"
#include "store/settings/settings.hpp"

namespace qb {
struct AppState;
}

namespace qb::commands {

// The watched key paths of "settings.changed", in the order they are reported.
extern const std::string_view kWatchedSettings[20];

Answer save_settings_body(const std::shared_ptr<AppState>& state, Settings settings);
Answer reset_remote_token(const std::shared_ptr<AppState>& state);

}  // namespace qb::commands
