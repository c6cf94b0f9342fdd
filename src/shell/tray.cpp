/*
 * Builds the tray menu in the asked language and carries out its clicks. The ids tray_menu gives
 * its entries are the strings on_tray_menu_event compares, so a change to one needs the same
 * change in the other. Stop and pause go through state->plays, windows and exit through the
 * desktop host.
 */
#include <atomic>

#include "engine/control.hpp"
#include "engine/engine.hpp"
#include "log/log.hpp"
#include "shell/shell.hpp"
#include "shell/tray_labels.hpp"

namespace qb::shell {

std::vector<state::TrayMenuEntry> tray_menu(std::string_view language, bool paused) {
  TrayLabels l = tray_labels(language);
  return {
      {"show", std::move(l.show)},
      {"stop", std::move(l.stop)},
      {"pause", std::move(l.pause), true, paused},
      {"", ""},
      {"feedback", std::move(l.feedback)},
      {"quit", std::move(l.quit)},
  };
}

void set_tray_language(const AppState& state, std::string_view language) {
  // Each call rebuilds the whole menu, so the pause tick is read again here; without an engine it
  // is unticked.
  bool paused = state.engine && state.engine->is_paused();
  if (state.app) state.app->set_tray_menu(tray_menu(language, paused));
}

void on_tray_menu_event(const std::shared_ptr<AppState>& state, std::string_view id) {
  state::Desktop* app = state->app;
  if (id == "show") {
    app->show_main_window();
  } else if (id == "stop") {
    state->plays->stop_all();
  } else if (id == "pause") {
    state->plays->toggle_pause();
  } else if (id == "feedback") {
    app->show_main_window();
    if (auto r = app->emit_to(state::kMainWindow, "open-feedback", "null"); !r)
      log::warn("", "opening feedback: {}", r.error().display());
  } else if (id == "quit") {
    app->exit(0);
  }
}

void on_main_window_close(state::Desktop& desktop) {
  static std::atomic<bool> tray_hint_shown{false};
  desktop.hide_window(state::kMainWindow);
  // exchange answers the old value, so the tooltip is set on the first close alone.
  if (tray_hint_shown.exchange(true)) return;
  desktop.set_tray_tooltip(kTrayHint);
}

}  // namespace qb::shell
