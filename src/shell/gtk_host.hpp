#pragma once
// The desktop host on GTK3 + WebKitGTK: the windows "main" and "settings" showing the embedded
// front end through the app's own URI scheme, the command bridge, events, the tray icon, dialogs
// and the opener. Create and run it on the main thread; its Desktop operations may be called
// from any thread unless noted.

#include <functional>
#include <memory>
#include <string>

#include "assets/assets.hpp"
#include "shell/app_config.hpp"
#include "state/desktop.hpp"

namespace qb::shell {

// Pages load from "quibbet://localhost/…"; the local server knows this origin as the app's own.
inline constexpr std::string_view kAppScheme = "quibbet";
inline constexpr std::string_view kAppOrigin = "quibbet://localhost";

struct GtkDesktopOptions {
  AppConfig config;
  const assets::Bundle* frontend = nullptr;  // served at the scheme's root
  state::CommandDispatcher* dispatcher = nullptr;
  bool automation = false;  // let a WebDriver session drive the windows
  // A close request of "main": the host cancels it; this decides what else happens.
  std::function<void()> on_main_close;
  // A tray menu entry was chosen (its id).
  std::function<void(const std::string&)> on_tray_menu;
  // An exit was asked for (any thread, before the loop ends): what must stop taking work now.
  std::function<void()> on_exit;
  std::string tray_icon = "audio-volume-high";
};

class GtkDesktop final : public state::Desktop {
 public:
  // After gtk_init. Creates the main window hidden, as the configuration says.
  static Result<std::unique_ptr<GtkDesktop>> create(GtkDesktopOptions options);
  ~GtkDesktop() override;

  // Runs the event loop until exit(); returns the exit code.
  int run();
  // Builds the tray icon (menu entries come through set_tray_menu).
  Status build_tray(std::vector<state::TrayMenuEntry> menu, std::string tooltip);
  // Chooses a tray entry as a click would (for tests where no tray host runs).
  void activate_tray_entry(const std::string& id);

  void show_main_window() override;
  void hide_window(std::string_view label) override;
  Status open_settings_window(std::optional<std::string> tab) override;
  void set_tray_menu(std::vector<state::TrayMenuEntry> menu) override;
  void set_tray_tooltip(std::string text) override;
  void save_dialog(state::SaveDialogOptions options, std::function<void(std::optional<std::string>)> done) override;
  Status open_url(std::string_view url) override;
  Status open_folder(const std::filesystem::path& dir) override;
  void exit(int code) override;
  Result<void> emit(std::string_view event, std::string payload) override;
  Result<void> emit_to(std::string_view window, std::string_view event, std::string payload) override;
  Result<void> emit_all(std::vector<status::WindowEvent> events) override;
  state::ShortcutPlugin& shortcuts() override;
  state::LaunchAtLoginPlugin& launch_at_login() override;

  struct Impl;

 private:
  explicit GtkDesktop(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Runs `fn` on the GTK main thread (at once when already there); dropped once the main loop has
// ended.
void on_main_thread(std::function<void()> fn);
// The same, but always queued behind what the main loop already holds, also when called there.
void post_to_main_thread(std::function<void()> fn);
// Whether the caller is the GTK main thread.
bool on_gtk_thread();

}  // namespace qb::shell
