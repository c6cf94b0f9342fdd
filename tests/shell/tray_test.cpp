/*
 * Checks the tray menu's labels, tick and actions, and what closing the main window does, against
 * a fake desktop that records what it is told. World wires a store in a temporary folder, a status
 * hub and an engine to that desktop through one AppState. A test changes the language or sends a
 * menu id, then reads the result back from the desktop's tray entries, calls and events or from
 * the engine.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/control.hpp"
#include "engine/play.hpp"
#include "fakes/desktop.hpp"
#include "json/json.hpp"
#include "log/log.hpp"
#include "shell/shell.hpp"
#include "shell/tray_labels.hpp"
#include "status/hub.hpp"
#include "store/data/store.hpp"
#include "testing/temp.hpp"

namespace qb::shell {
namespace {

struct World {
  // Members are destroyed in reverse order, so state is let go first, while the desktop and clock
  // it points to and the store's folder still exist.
  testing::TempDir dir{"qb-tray"};
  rt::ManualClock clock;
  state::FakeDesktop desktop;
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  World() {
    auto store = store::store_open(dir.path(), clock);
    // gtest's ASSERT macros return from the function, which a constructor does not allow; throwing
    // fails the test instead.
    if (!store) throw std::runtime_error(store.error().display());
    // The desktop is a member of World, so the shared pointer gets a deleter that does nothing.
    auto sink = std::shared_ptr<status::EventSink>(&desktop, [](status::EventSink*) {});
    state->app = &desktop;
    state->store = *store;
    state->status = status::status_hub_new(sink);
    engine::EnginePorts ports;
    ports.store = *store;
    ports.status = state->status;
    ports.overlay = make_overlay_broadcast();
    ports.events = sink;
    ports.clock = &clock;
    ports.timers = &clock;
    // Holds this World by address, so a World must stay where it was built as long as the engine
    // may call it.
    ports.set_tray_language = [this](const std::string& language) { set_tray_language(*state, language); };
    state->engine = engine::engine_new(std::move(ports));
    state->plays = engine::play_control_new(state->engine);
  }
  std::vector<std::string> labels() const {
    std::vector<std::string> out;
    // A separator is known by its empty id and keeps its place in the list, so index 2 is the
    // pause entry here as in desktop.tray.
    for (const auto& e : desktop.tray) out.push_back(e.id.empty() ? "---" : e.label);
    return out;
  }
};

}  // namespace

TEST(TrayMenu, LabelsFollowTheLanguageCode) {
  World w;
  set_tray_language(*w.state, "de");
  EXPECT_EQ(w.labels(), (std::vector<std::string>{"Quibbet öffnen", "Alles stoppen", "Auslöser pausieren", "---",
                                                  "Feedback senden", "Quibbet beenden"}));
  const std::vector<std::string> english{"Show Quibbet", "Stop all",      "Pause triggers",
                                         "---",          "Send feedback", "Quit Quibbet"};
  // Codes match whole and in lower case: "de-DE" and "DE" do not reach the German table, and
  // unknown, empty or cut-off codes give English.
  for (const char* other : {"de-DE", "DE", "xx", "", "en", "no", "e"}) {
    set_tray_language(*w.state, other);
    EXPECT_EQ(w.labels(), english) << other;
  }
}

// Every language with a table reaches the tray, in the words its windows use for the same
// actions: Spanish pauses "activadores" in the tray as on the Connections tab.
TEST(TrayMenu, EveryTableSpeaksInTheTrayAsInTheWindows) {
  World w;
  std::size_t languages = 0;
  for (const auto& entry : std::filesystem::directory_iterator(QB_TRANSLATION_TABLES)) {
    std::ifstream in(entry.path());
    std::string text((std::istreambuf_iterator<char>(in)), {});
    auto table = json::parse(text);
    ASSERT_TRUE(table) << entry.path();
    // A missing key yields a text no label should equal, so the failed comparison names the key.
    auto says = [&](const char* key) {
      const json::Value* v = table->find(key);
      return v && v->is_string() ? v->as_string() : std::string("no text for ") + key;
    };
    std::string code = entry.path().stem().string();
    set_tray_language(*w.state, code);
    EXPECT_EQ(w.labels(), (std::vector<std::string>{says("tray.show"), says("tray.stop"), says("connections.api.pause"),
                                                    "---", says("feedback.title"), says("tray.quit")}))
        << code;
    EXPECT_EQ(pause_triggers_label(code), says("connections.api.pause")) << code;
    ++languages;
  }
  // An empty folder would pass the loop without checking anything; the floor rules that out.
  EXPECT_GE(languages, 22u);
  set_tray_language(*w.state, "es");
  EXPECT_EQ(w.labels()[2], "Pausar activadores");
  set_tray_language(*w.state, "nb");
  EXPECT_EQ(w.labels()[2], "Sett utløsere på pause");
}

TEST(TrayMenu, PauseTogglesAndTheTickFollowsTheEngine) {
  World w;
  on_tray_menu_event(w.state, "pause");
  EXPECT_TRUE(w.state->engine->is_paused());
  // Stops the test here if entries are missing, before index 2 is read.
  ASSERT_EQ(w.desktop.tray.size(), 6u);
  EXPECT_TRUE(w.desktop.tray[2].checked);
  on_tray_menu_event(w.state, "pause");
  EXPECT_FALSE(w.state->engine->is_paused());
  EXPECT_FALSE(w.desktop.tray[2].checked);
}

TEST(TrayMenu, EntriesDoWhatTheySay) {
  World w;
  on_tray_menu_event(w.state, "feedback");
  on_tray_menu_event(w.state, "show");
  on_tray_menu_event(w.state, "stop");
  on_tray_menu_event(w.state, "Quit");  // ids are exact: nothing happens
  on_tray_menu_event(w.state, "quit");
  // Five menu events leave three calls: feedback and show each bring up the main window, quit
  // exits with 0, and stop and "Quit" add none.
  EXPECT_EQ(w.desktop.calls(), (std::vector<std::string>{"show_main", "show_main", "exit:0"}));
  auto events = w.desktop.events.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().window, std::optional<std::string>("main"));
  EXPECT_EQ(events.front().name, "open-feedback");
  EXPECT_EQ(events.front().payload, "null");
}

TEST(MainWindow, ClosingHidesEveryTimeAndHintsOnce) {
  state::FakeDesktop d;
  on_main_window_close(d);
  on_main_window_close(d);
  EXPECT_EQ(d.calls(), (std::vector<std::string>{"hide:main", std::string("tooltip:") + kTrayHint, "hide:main"}));
}

}  // namespace qb::shell
