#pragma once
// The commands the desktop host answers itself, ahead of the command router: the windows call
// them as they call any other, and each window's permission set names the ones it may call.

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

namespace qb::state {

inline constexpr std::string_view kAppVersion = "app_version";
inline constexpr std::string_view kAppName = "app_name";
inline constexpr std::string_view kAppIdentifier = "app_identifier";
inline constexpr std::string_view kOpenUrl = "open_url";
inline constexpr std::string_view kOpenDialog = "open_dialog";
inline constexpr std::string_view kSaveDialog = "save_dialog";
inline constexpr std::string_view kShowMessage = "show_message";
inline constexpr std::string_view kSetBadgeCount = "set_badge_count";

inline constexpr std::array kHostCommands{kAppVersion, kAppName,    kAppIdentifier, kOpenUrl,
                                          kOpenDialog, kSaveDialog, kShowMessage,   kSetBadgeCount};

inline bool is_host_command(std::string_view name) {
  return std::find(kHostCommands.begin(), kHostCommands.end(), name) != kHostCommands.end();
}

// The argument keys of each host command, in the order the windows' bridge names them; the
// host's readers take their keys from here. "with" names the application the windows ask for:
// the Linux opener always takes the system's browser, so nothing reads it.
inline constexpr std::string_view kOpenUrlArgs[] = {"url", "with"};
inline constexpr std::string_view kDialogArgs[] = {"options"};
inline constexpr std::string_view kMessageArgs[] = {"message"};
inline constexpr std::string_view kBadgeArgs[] = {"value"};

inline std::span<const std::string_view> host_command_args(std::string_view name) {
  if (name == kOpenUrl) return kOpenUrlArgs;
  if (name == kOpenDialog || name == kSaveDialog) return kDialogArgs;
  if (name == kShowMessage) return kMessageArgs;
  if (name == kSetBadgeCount) return kBadgeArgs;
  return {};
}

}  // namespace qb::state
