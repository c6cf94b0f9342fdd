#pragma once
// What the rest of the application needs of the desktop: windows, the tray, dialogs, the opener,
// the command bridge into the pages and the process exit. GtkDesktop is the real one; tests of
// commands use a fake.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "state/launch_at_login.hpp"
#include "state/shortcuts.hpp"
#include "status/event_sink.hpp"

namespace qb::state {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kSettingsWindow = "settings";

struct TrayMenuEntry {
  std::string id;  // "" for a separator
  std::string label;
  bool checkable = false;
  bool checked = false;
};

// One call from a page: {id, cmd, args} where args is a JSON object text.
struct CommandCall {
  std::string window;  // label of the calling window
  std::string command;
  std::string args_json;
};

// Answers a call: ok with a JSON value, or not ok with the error value (JSON) unchanged.
using CommandReply = std::function<void(bool ok, std::string value_json)>;

// Routes the pages' calls to command bodies. The reply may come from any thread.
class CommandDispatcher {
 public:
  virtual ~CommandDispatcher() = default;
  virtual void dispatch(CommandCall call, CommandReply reply) = 0;
};

struct SaveDialogOptions {
  std::string default_name;
  std::string title;
};

class Desktop : public status::EventSink {
 public:
  // Leaves the minimised state, shows and focuses the main window; any thread, never fails.
  virtual void show_main_window() = 0;
  virtual void hide_window(std::string_view label) = 0;
  // Builds the settings window, or brings it forward and sends it "settings:tab".
  virtual Status open_settings_window(std::optional<std::string> tab) = 0;
  virtual void set_tray_menu(std::vector<TrayMenuEntry> menu) = 0;  // any thread
  virtual void set_tray_tooltip(std::string text) = 0;              // any thread
  // Asks for a path to save to; `done` gets nothing when the user cancelled.
  virtual void save_dialog(SaveDialogOptions options, std::function<void(std::optional<std::string>)> done) = 0;
  // Opens an http or https address in the user's browser; other schemes are refused.
  virtual Status open_url(std::string_view url) = 0;
  // Shows a folder of the app's own in the file manager (never a path a page chose).
  virtual Status open_folder(const std::filesystem::path& dir) = 0;
  // Ends the event loop; the process then exits with `code`.
  virtual void exit(int code) = 0;
  // The global-shortcut plugin (key grabs) and the launch-at-login plugin.
  virtual ShortcutPlugin& shortcuts() = 0;
  virtual LaunchAtLoginPlugin& launch_at_login() = 0;
};

// The settings window's page address, with the tab percent-encoded.
std::string settings_page_url(const std::optional<std::string>& tab);
// True for an absolute http:// or https:// address (scheme compared ignoring ASCII case).
bool is_web_url(std::string_view url);

}  // namespace qb::state
