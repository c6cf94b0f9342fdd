#pragma once
// The shared state of StateWorld with a recording usage-signal port and the real command table
// behind a router, called by name with JSON arguments as the page calls it.

#include <future>
#include <memory>
#include <string>

#include "commands/router.hpp"
#include "commands/table.hpp"
#include "fakes/usage_signals.hpp"
#include "hotkeys/state_world.hpp"

namespace qb::testing {

struct Answered {
  bool ok;
  std::string value;  // compact JSON
};

// Passes everything to a fake desktop; a test overrides the one port it wants to change.
class ForwardingDesktop : public state::Desktop {
 public:
  explicit ForwardingDesktop(state::FakeDesktop& inner) : in_(inner) {}
  void show_main_window() override { in_.show_main_window(); }
  void hide_window(std::string_view label) override { in_.hide_window(label); }
  Status open_settings_window(std::optional<std::string> tab) override { return in_.open_settings_window(tab); }
  void set_tray_menu(std::vector<state::TrayMenuEntry> menu) override { in_.set_tray_menu(std::move(menu)); }
  void set_tray_tooltip(std::string text) override { in_.set_tray_tooltip(std::move(text)); }
  void save_dialog(state::SaveDialogOptions o, std::function<void(std::optional<std::string>)> done) override {
    in_.save_dialog(std::move(o), std::move(done));
  }
  Status open_url(std::string_view url) override { return in_.open_url(url); }
  Status open_folder(const std::filesystem::path& dir) override { return in_.open_folder(dir); }
  void exit(int code) override { in_.exit(code); }
  Result<void> emit(std::string_view e, std::string p) override { return in_.emit(e, std::move(p)); }
  Result<void> emit_to(std::string_view w, std::string_view e, std::string p) override {
    return in_.emit_to(w, e, std::move(p));
  }
  state::ShortcutPlugin& shortcuts() override { return in_.shortcuts(); }
  state::LaunchAtLoginPlugin& launch_at_login() override { return in_.launch_at_login(); }

 private:
  state::FakeDesktop& in_;
};

// Calls a command by name and waits for its one answer.
inline Answered call(commands::CommandRouter& router, std::string command, std::string args = "{}") {
  auto p = std::make_shared<std::promise<Answered>>();
  auto f = p->get_future();
  router.dispatch(state::CommandCall{"main", std::move(command), std::move(args)}, [p](bool ok, std::string v) {
    p->set_value({ok, std::move(v)});
  });
  return f.get();
}

struct CommandWorld : StateWorld {
  std::shared_ptr<analytics::RecordingUsageSignals> signals = std::make_shared<analytics::RecordingUsageSignals>();
  rt::Runtime runtime{1, 1};
  commands::CommandRouter router{commands::command_table(), runtime, [this] { return state; }, desktop.get()};

  explicit CommandWorld(engine::AudioSpawner audio = nullptr) : StateWorld(std::move(audio)) {
    analytics::install_usage_signals(signals);
  }
  ~CommandWorld() {
    analytics::install_usage_signals(nullptr);
    runtime.shutdown();
  }

  Answered call(std::string command, std::string args = "{}") {
    return testing::call(router, std::move(command), std::move(args));
  }
};

}  // namespace qb::testing
