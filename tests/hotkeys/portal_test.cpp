// Global shortcuts through the desktop portal, against a fake portal on a private session bus,
// and the choice between the portal and X11 key grabs.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "fakes/dbus/fake_portal.hpp"
#include "hotkeys/pass.hpp"
#include "log/log.hpp"
#include "testing/session_bus.hpp"
#include "testing/time_scale.hpp"
#include "testing/xvfb.hpp"

namespace qb::hotkeys {

namespace {

using Bound = testing::FakePortal::Bound;

struct Presses {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> seen;  // "<description> down|up"
  ShortcutHandler handler() {
    return [this](const Shortcut& s, KeyState k) {
      std::lock_guard g(mu);
      seen.push_back(s.description + (k == KeyState::pressed ? " down" : " up"));
      cv.notify_all();
    };
  }
  bool wait(std::size_t n) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, testing::scaled(std::chrono::seconds(10)), [&] { return seen.size() >= n; });
  }
};

HotkeyEntry entry(std::string text, std::string description, Presses& p) {
  return HotkeyEntry{text, description, [text](const std::string& why) { return text + ": " + why; }, p.handler(),
                     description};
}

// What the pass reports after it, as the status would show it.
struct LaterProblems {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<HotkeyProblems> seen;
  std::function<void(HotkeyProblems)> sink() {
    return [this](HotkeyProblems p) {
      std::lock_guard g(mu);
      seen.push_back(std::move(p));
      cv.notify_all();
    };
  }
  bool wait_for(const HotkeyProblems& want) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, testing::scaled(std::chrono::seconds(10)),
                       [&] { return !seen.empty() && seen.back() == want; });
  }
};

bool has(const std::vector<Bound>& set, const std::string& id) {
  return std::any_of(set.begin(), set.end(), [&](const Bound& b) { return b.id == id; });
}

}  // namespace

// A fake portal on a private session bus and the plugin that talks to it. The portal can be
// taken away and brought back, as a desktop's portal restarts.
class PortalShortcuts : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus.ok());
    portal.emplace(bus.address());
    ASSERT_TRUE(portal->ok());
    auto opened = open_portal_shortcuts(bus.address());
    ASSERT_TRUE(opened) << opened.error().display();
    plugin = std::move(*opened);
  }

  testing::SessionBus bus;
  std::optional<testing::FakePortal> portal;
  std::unique_ptr<ShortcutPlugin> plugin;
  Presses p;
};

TEST_F(PortalShortcuts, BindsThePassAsOneSetAndPressesReachTheirHandlers) {
  auto r = run_registration_pass(
      *plugin, {entry("CmdOrCtrl+Shift+Period", "Stop all", p), entry("Ctrl+Alt+KeyH", "Play Horn", p),
                entry("F13", "Play Drum", p), entry("Alt+Super+ArrowUp", "Play a random card", p)});
  EXPECT_TRUE(r.failed.empty());
  auto set = portal->wait_bound([](const std::vector<Bound>& s) { return s.size() == 4; });
  ASSERT_EQ(set.size(), 4u);
  // Preferred triggers in the desktop's notation: its modifier names, then the key's keysym name.
  std::map<std::string, std::pair<std::string, std::string>> got;
  for (const auto& b : set) got[b.id] = {b.trigger, b.description};
  EXPECT_EQ(got["Control+Shift+Period"], (std::pair<std::string, std::string>{"CTRL+SHIFT+period", "Stop all"}));
  EXPECT_EQ(got["Control+Alt+KeyH"], (std::pair<std::string, std::string>{"CTRL+ALT+h", "Play Horn"}));
  EXPECT_EQ(got["F13"], (std::pair<std::string, std::string>{"F13", "Play Drum"}));
  EXPECT_EQ(got["Alt+Super+ArrowUp"], (std::pair<std::string, std::string>{"ALT+LOGO+Up", "Play a random card"}));

  portal->press("Control+Alt+KeyH");
  ASSERT_TRUE(p.wait(2));
  EXPECT_EQ(p.seen, (std::vector<std::string>{"Play Horn down", "Play Horn up"}));

  // The next pass replaces the session: the old one is closed and its shortcuts fire no more.
  run_registration_pass(*plugin, {entry("Ctrl+Alt+KeyJ", "Play Bell", p)});
  set = portal->wait_bound([](const std::vector<Bound>& s) { return s.size() == 1; });
  ASSERT_TRUE(has(set, "Control+Alt+KeyJ"));
  EXPECT_EQ(portal->open_sessions(), 1);
  portal->press("Control+Alt+KeyJ");
  ASSERT_TRUE(p.wait(4));
  EXPECT_EQ(p.seen[2], "Play Bell down");
  // Signals arrive in order: had the dropped shortcut fired, it would come before the bound one.
  portal->press("Control+Alt+KeyH");
  portal->press("Control+Alt+KeyJ");
  ASSERT_TRUE(p.wait(6));
  EXPECT_EQ(p.seen[4], "Play Bell down");

  // No hotkeys at all: no session stays open.
  run_registration_pass(*plugin, {});
  EXPECT_TRUE(portal->wait_sessions(0));
}

// Any client of the bus can send the portal's signals, and the session's path is easy to guess:
// only the portal's own count.
TEST_F(PortalShortcuts, SignalsFromAnotherClientPlayNothing) {
  run_registration_pass(*plugin, {entry("Ctrl+Alt+KeyH", "Play Horn", p), entry("Ctrl+Alt+KeyJ", "Play Bell", p)});
  ASSERT_TRUE(portal->wait_binds(1));
  std::string session = portal->session();
  ASSERT_FALSE(session.empty());

  GDBusConnection* other = g_dbus_connection_new_for_address_sync(
      bus.address().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  ASSERT_NE(other, nullptr);
  for (const char* signal : {"Activated", "Deactivated"})
    g_dbus_connection_emit_signal(other, nullptr, "/org/freedesktop/portal/desktop",
                                  "org.freedesktop.portal->GlobalShortcuts", signal,
                                  g_variant_new("(ost@a{sv})", session.c_str(), "Control+Alt+KeyH", guint64{0},
                                                g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
                                  nullptr);
  // A round trip to the bus: it has routed the signals before it answers, so they reach the
  // plugin ahead of the portal's own press below.
  GVariant* id = g_dbus_connection_call_sync(other, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                             "org.freedesktop.DBus", "GetId", nullptr, G_VARIANT_TYPE("(s)"),
                                             G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  ASSERT_NE(id, nullptr);
  g_variant_unref(id);
  portal->press("Control+Alt+KeyJ");
  ASSERT_TRUE(p.wait(2));
  EXPECT_EQ(p.seen, (std::vector<std::string>{"Play Bell down", "Play Bell up"}));
  g_dbus_connection_close_sync(other, nullptr, nullptr);
  g_object_unref(other);
}

TEST_F(PortalShortcuts, ASessionTheDesktopEndsOrAPortalRestartIsBoundAgain) {
  log::Capture cap;
  run_registration_pass(*plugin, {entry("Ctrl+Alt+KeyH", "Play Horn", p)});
  ASSERT_TRUE(portal->wait_binds(1));

  portal->close_session_as_desktop();
  ASSERT_TRUE(portal->wait_binds(2));
  EXPECT_EQ(portal->open_sessions(), 1);
  portal->press("Control+Alt+KeyH");
  ASSERT_TRUE(p.wait(2));
  EXPECT_TRUE(cap.contains(log::Level::warn, "the desktop closed the shortcut session"));

  // A new portal process knows nothing of the old one's session.
  portal.reset();
  portal.emplace(bus.address());
  ASSERT_TRUE(portal->ok());
  ASSERT_TRUE(portal->wait_binds(1));
  portal->press("Control+Alt+KeyH");
  ASSERT_TRUE(p.wait(4));
  EXPECT_EQ(p.seen[2], "Play Horn down");
}

// The desktop has the last word: a shortcut it leaves out, a set it turns down, and a set lost
// with the portal are marked like keys that cannot be bound, and cleared once bound again.
TEST_F(PortalShortcuts, WhatTheDesktopRefusesOrDropsIsMarkedAsAProblem) {
  log::Capture cap;

  portal->leave_out("Control+Alt+KeyH");
  LaterProblems first;
  auto r = run_registration_pass(*plugin, {entry("Ctrl+Alt+KeyH", "horn", p), entry("Ctrl+Alt+KeyJ", "bell", p)},
                                 first.sink());
  EXPECT_TRUE(r.problems.empty()) << "the portal answers after the pass";
  ASSERT_TRUE(first.wait_for({{"horn", "err.hotkey"}}));
  EXPECT_TRUE(cap.contains(log::Level::warn, "Ctrl+Alt+KeyH: the desktop did not bind it"));

  // The pass's own problems stay beside the desktop's refusals.
  portal->refuse_binds(true);
  LaterProblems second;
  r = run_registration_pass(
      *plugin, {entry("KeyK", "plain", p), entry("Ctrl+Alt+KeyJ", "bell", p), entry("F13", "drum", p)}, second.sink());
  EXPECT_EQ(r.problems, (HotkeyProblems{{"plain", "err.hotkey"}}));
  ASSERT_TRUE(second.wait_for({{"bell", "err.hotkey"}, {"drum", "err.hotkey"}, {"plain", "err.hotkey"}}));

  portal->refuse_binds(false);
  LaterProblems third;
  run_registration_pass(*plugin, {entry("Ctrl+Alt+KeyJ", "bell", p)}, third.sink());
  ASSERT_TRUE(portal->wait_binds(3));
  portal.reset();  // the portal goes: nothing is bound
  ASSERT_TRUE(third.wait_for({{"bell", "err.hotkey"}}));
  portal.emplace(bus.address());
  ASSERT_TRUE(portal->ok());
  ASSERT_TRUE(third.wait_for({}));
  // An earlier pass hears nothing more.
  std::lock_guard g(second.mu);
  EXPECT_EQ(second.seen.size(), 1u);
}

// The desktop's dialog lets the user pick another key or close it: a shortcut moved to another
// key is marked with the key the desktop holds, and a closed dialog binds nothing.
TEST_F(PortalShortcuts, AKeyTheUserPicksInsteadOrAClosedDialogIsReadBack) {
  log::Capture cap;
  portal->choose("Control+Alt+KeyH", "CTRL+ALT+j");
  portal->choose("Control+Alt+KeyJ", "Ctrl+Alt+J");  // the same key in another notation
  LaterProblems moved;
  run_registration_pass(*plugin, {entry("Ctrl+Alt+KeyH", "horn", p), entry("Ctrl+Alt+KeyJ", "bell", p)}, moved.sink());
  ASSERT_TRUE(moved.wait_for({{"horn", R"(err.hotkeyMoved{"key":"CTRL+ALT+j"})"}}));
  EXPECT_TRUE(cap.contains(log::Level::warn, "the desktop bound Control+Alt+KeyH to CTRL+ALT+j, not CTRL+ALT+h"));

  portal->cancel_binds(true);
  LaterProblems closed;
  run_registration_pass(*plugin, {entry("Ctrl+Alt+KeyJ", "bell", p)}, closed.sink());
  ASSERT_TRUE(closed.wait_for({{"bell", "err.hotkey"}}));
  EXPECT_TRUE(cap.contains(log::Level::warn, "the desktop did not bind the shortcuts (cancelled)"));
}

// Later, in the desktop's own settings, the user gives a bound shortcut another key: the mark
// follows the key the desktop holds, and goes once it holds the asked key again. The key
// still fires its card.
TEST_F(PortalShortcuts, AKeyTheUserRebindsInTheDesktopsSettingsIsFollowed) {
  LaterProblems later;
  run_registration_pass(*plugin, {entry("Ctrl+Alt+KeyH", "horn", p), entry("Ctrl+Alt+KeyJ", "bell", p)}, later.sink());
  ASSERT_TRUE(later.wait_for({}));

  portal->rebind_as_desktop("Control+Alt+KeyH", "Ctrl+Shift+K");
  ASSERT_TRUE(later.wait_for({{"horn", R"(err.hotkeyMoved{"key":"Ctrl+Shift+K"})"}}));
  portal->press("Control+Alt+KeyH");
  ASSERT_TRUE(p.wait(2));
  EXPECT_EQ(p.seen[0], "horn down");

  portal->rebind_as_desktop("Control+Alt+KeyH", "CTRL+ALT+h");
  ASSERT_TRUE(later.wait_for({}));
}

TEST(PortalTrigger, TheDesktopsDescriptionIsReadInItsUsualNotations) {
  struct Case {
    const char* asked;
    const char* described;
    std::optional<bool> same;
  };
  const Case cases[] = {
      {"CTRL+ALT+h", "CTRL+ALT+h", true},        {"CTRL+ALT+h", "Ctrl+Alt+H", true},
      {"CTRL+SHIFT+h", "Shift+Control+h", true}, {"LOGO+Up", "Super+Up", true},
      {"CTRL+ALT+h", "CTRL+ALT+j", false},       {"CTRL+ALT+h", "CTRL+h", false},
      {"CTRL+period", "Ctrl+.", std::nullopt},   {"CTRL+ALT+h", "Strg+Alt+H", std::nullopt},
      {"CTRL+ALT+h", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(same_portal_trigger(c.asked, c.described), c.same) << c.described;
}

// The desktop's refusal is told with the plugin's lock released: what hears it (the status hub,
// and whatever that reaches) may call into the plugin at once.
TEST_F(PortalShortcuts, TheRefusalIsToldWithThePluginFree) {
  log::Capture cap;
  portal->leave_out("Control+Alt+KeyH");

  std::vector<std::thread> callers;
  std::mutex mu;
  std::condition_variable cv;
  std::optional<bool> free;
  run_registration_pass(*plugin, {entry("Ctrl+Alt+KeyH", "horn", p)}, [&](HotkeyProblems) {
    // Another thread registers a shortcut now; it gets through only while the plugin is free.
    auto through = std::make_shared<std::promise<void>>();
    auto done = through->get_future();
    callers.emplace_back([&, through] {
      (void)plugin->register_shortcut(Shortcut{}, p.handler());
      through->set_value();
    });
    bool answered = done.wait_for(testing::scaled(std::chrono::seconds(10))) == std::future_status::ready;
    std::lock_guard g(mu);
    free = answered;
    cv.notify_all();
  });
  {
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, testing::scaled(std::chrono::seconds(30)), [&] { return free.has_value(); }));
    EXPECT_TRUE(*free);
  }
  (void)plugin->unregister_all();  // nothing reports into this test's frame any more
  for (auto& t : callers) t.join();
}

// Two passes in quick succession, the desktop answering the second session first: the late
// answer is closed and the newer session keeps the shortcuts.
TEST_F(PortalShortcuts, ALateSessionAnswerIsClosedAndTheNewerSessionStays) {
  portal->hold_session_answers(true);
  run_registration_pass(*plugin, {entry("Ctrl+Alt+KeyH", "Play Horn", p)});
  ASSERT_TRUE(portal->wait_held(1));
  run_registration_pass(*plugin, {entry("Ctrl+Alt+KeyJ", "Play Bell", p)});
  ASSERT_TRUE(portal->wait_held(2));
  portal->answer_held(1);
  ASSERT_TRUE(portal->wait_binds(1));
  portal->answer_held(0);
  ASSERT_TRUE(portal->wait_sessions(1));
  portal->press("Control+Alt+KeyJ");
  ASSERT_TRUE(p.wait(2));
  EXPECT_EQ(p.seen[0], "Play Bell down");
}

TEST(DesktopShortcuts, PortalOnlyInAWaylandSessionThatOffersIt) {
  testing::Xvfb x;
  ASSERT_TRUE(x.ok());
  testing::SessionBus bus;
  ASSERT_TRUE(bus.ok());
  testing::ScopedEnv no_wayland_display("WAYLAND_DISPLAY", std::nullopt);
  {
    testing::ScopedEnv session("XDG_SESSION_TYPE", "wayland");
    log::Capture cap;
    auto chosen = open_desktop_shortcuts();
    EXPECT_EQ(chosen.backend, "x11") << "no portal on the bus";
    EXPECT_TRUE(cap.contains(log::Level::info, "the desktop portal offers no global shortcuts"));
  }
  testing::FakePortal portal(bus.address());
  ASSERT_TRUE(portal.ok());
  {
    testing::ScopedEnv session("XDG_SESSION_TYPE", "wayland");
    EXPECT_EQ(open_desktop_shortcuts().backend, "portal");
  }
  {
    testing::ScopedEnv session("XDG_SESSION_TYPE", "x11");
    EXPECT_EQ(open_desktop_shortcuts().backend, "x11") << "X11 sessions grab keys themselves";
  }
  {
    // Neither: each registration says why both are missing.
    testing::ScopedEnv session("XDG_SESSION_TYPE", "wayland");
    testing::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    testing::ScopedEnv no_display("DISPLAY", ":99999");
    auto chosen = open_desktop_shortcuts();
    EXPECT_EQ(chosen.backend, "none");
    auto r = chosen.plugin->register_shortcut(*parse_shortcut("Control+KeyK"), {});
    ASSERT_FALSE(r);
    EXPECT_NE(
        r.error().display().find("global hotkeys need X11 or the desktop portal: cannot connect to the X display"),
        std::string::npos)
        << r.error().display();
    EXPECT_NE(r.error().display().find("session bus"), std::string::npos) << r.error().display();
  }
}

}  // namespace qb::hotkeys
