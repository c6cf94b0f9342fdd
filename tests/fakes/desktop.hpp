/*
 * Turns requests for windows, the tooltip, dialogs, addresses, folders and exit into texts such as
 * "hide:main", kept in one list that calls() copies out in order. The tray menu is kept only as
 * its latest value, while events, shortcuts and launch at login go to fakes that a test reaches as
 * public members. A mutex guards the list and the writing of the tray menu.
 */
#pragma once
// A desktop that records what the application asked of it, for tests of commands and tasks.

#include <mutex>

#include "fakes/shortcuts.hpp"
#include "state/desktop.hpp"
#include "status/event_sink.hpp"

namespace qb::state {

// `refuse` makes enable and disable fail before they touch `enabled`, so the old state stays and
// is_enabled still reports it.
class FakeLaunchAtLogin final : public LaunchAtLoginPlugin {
 public:
  Result<bool> is_enabled() override { return enabled; }
  Status enable() override {
    if (refuse) return fail("the autostart folder cannot be written");
    enabled = true;
    return {};
  }
  Status disable() override {
    if (refuse) return fail("the autostart folder cannot be written");
    enabled = false;
    return {};
  }
  bool enabled = false;
  bool refuse = false;
};

class FakeDesktop final : public Desktop {
 public:
  void show_main_window() override { record("show_main"); }
  void hide_window(std::string_view label) override { record("hide:" + std::string(label)); }
  Status open_settings_window(std::optional<std::string> tab) override {
    record("open_settings:" + tab.value_or("<none>"));
    return {};
  }
  void set_tray_menu(std::vector<TrayMenuEntry> menu) override {
    std::lock_guard g(mu_);
    tray = std::move(menu);
  }
  void set_tray_tooltip(std::string text) override { record("tooltip:" + text); }
  // Calls `done` before it returns, on the caller's thread, so the caller must not hold a lock
  // that `done` takes.
  void save_dialog(SaveDialogOptions options, std::function<void(std::optional<std::string>)> done) override {
    record("save_dialog:" + options.default_name);
    if (save_answer) done(*save_answer);
    else done(std::nullopt);
  }
  Status open_url(std::string_view url) override {
    // A refused address returns before it is recorded, so calls() lists only the accepted ones.
    if (!is_web_url(url)) return fail("only http and https addresses can be opened");
    record("open_url:" + std::string(url));
    return {};
  }
  Status open_folder(const std::filesystem::path& dir) override {
    record("open_folder:" + dir.string());
    return {};
  }
  // Only records the code and returns, so the code after the call still runs.
  void exit(int code) override { record("exit:" + std::to_string(code)); }
  Result<void> emit(std::string_view event, std::string payload) override {
    return events.emit(event, std::move(payload));
  }
  Result<void> emit_to(std::string_view window, std::string_view event, std::string payload) override {
    return events.emit_to(window, event, std::move(payload));
  }
  ShortcutPlugin& shortcuts() override { return keys; }
  LaunchAtLoginPlugin& launch_at_login() override { return autostart; }

  std::vector<std::string> calls() const {
    std::lock_guard g(mu_);
    return calls_;
  }

  status::CapturingEventSink events;
  hotkeys::FakeShortcutPlugin keys;
  FakeLaunchAtLogin autostart;
  std::optional<std::optional<std::string>> save_answer;  // unset: cancel
  std::vector<TrayMenuEntry> tray;

 private:
  // Takes mu_, which is not recursive: a method that already holds it must not call this.
  void record(std::string c) {
    std::lock_guard g(mu_);
    calls_.push_back(std::move(c));
  }
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
};

}  // namespace qb::state
