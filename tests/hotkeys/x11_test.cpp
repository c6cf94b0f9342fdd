// Real key grabs on a private Xvfb server, pressed with xdotool (by keysym) or XTest (by key code).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <thread>

#include "hotkeys/shortcut.hpp"
#include "testing/time_scale.hpp"
#include "testing/xvfb.hpp"

// Last: Xlib defines macros (Status, None) that our headers use as names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace qb::hotkeys {

namespace {

// A fatal failure in SetUp keeps the test body from running, so a body can count on a running
// server. Clients in these tests connect with a null display name, which means the DISPLAY
// variable.
class Xvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::have_program("xdotool")) GTEST_FAIL() << "xdotool is not installed (scripts/setup installs it)";
    // Started here rather than with the fixture, so a missing xdotool is reported before a server
    // is launched.
    x_.emplace();
    if (!x_->ok()) GTEST_FAIL() << "Xvfb did not start";
  }
  // The assertion returns from this helper only. The calling test goes on and then fails again at
  // its next wait.
  void key(const std::string& combo) { ASSERT_EQ(std::system(("xdotool key " + combo).c_str()), 0); }
  std::optional<testing::Xvfb> x_;
};

// Shared by the shortcut handler and the test body. Both counts are changed under mu, and the
// handler must notify cv after a change.
struct Counter {
  std::mutex mu;
  std::condition_variable cv;
  int pressed = 0, released = 0;
  bool wait_pressed(int n) {
    std::unique_lock lk(mu);
    // The predicate looks at the running total, so a press that arrived before the wait began
    // still counts. False means the scaled five seconds ran out.
    return cv.wait_for(lk, qb::testing::scaled(std::chrono::seconds(5)), [&] { return pressed >= n; });
  }
};

// Reads the keyboard mapping over a connection of its own, opened on construction, so the server
// has to be up by then.
struct Keymap {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  ~Keymap() { xcb_disconnect(c); }
  // The keysyms of every key code, a row of `per` per code from `min`.
  std::vector<xcb_keysym_t> syms;
  std::uint8_t min = 0, per = 0;
  void load() {
    const xcb_setup_t* setup = xcb_get_setup(c);
    min = setup->min_keycode;
    // The count includes both ends: codes 8 to 255 make 248 rows, which still fits the byte the
    // request takes.
    auto* map = xcb_get_keyboard_mapping_reply(
        c, xcb_get_keyboard_mapping(c, min, static_cast<std::uint8_t>(setup->max_keycode - min + 1)), nullptr);
    per = map->keysyms_per_keycode;
    auto* s = xcb_get_keyboard_mapping_keysyms(map);
    // Copied out because s points into the reply, which is freed next.
    syms.assign(s, s + xcb_get_keyboard_mapping_keysyms_length(map));
    free(map);
  }
  bool has(xcb_keysym_t k) {
    // Loaded afresh on each call, so the answer shows the server's mapping now and not an earlier
    // one.
    load();
    return std::find(syms.begin(), syms.end(), k) != syms.end();
  }
};

}  // namespace

// A macro pad sends the kernel's codes; the test presses those codes, as the pad does, whatever
// the layout calls them (most name 191 and up XF86Tools, XF86Launch5 … or nothing).
TEST_F(Xvfb, FunctionKeysFireFromTheCodesTheirPhysicalKeysSend) {
  Keymap map;
  ASSERT_FALSE(map.has(XK_F13)) << "the server's keymap names F13: this test wants a layout that does not";
  auto plugin = open_x11_shortcuts();
  ASSERT_TRUE(plugin) << plugin.error().display();
  struct Case {
    const char* accelerator;
    std::vector<xcb_keycode_t> press;  // held in order, released in reverse
  };
  // X codes are the Linux input codes plus 8: F13 is 183 there and 191 here, left Control 29 and
  // 37.
  const Case cases[] = {
      {"F1", {67}}, {"F13", {191}}, {"F14", {192}}, {"F19", {197}}, {"F24", {202}}, {"Control+F20", {37, 198}},
  };
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> fired;
  for (const auto& c : cases) {
    auto r = (*plugin)->register_shortcut(*parse_shortcut(c.accelerator),
                                          [&, name = std::string(c.accelerator)](const Shortcut&, KeyState st) {
                                            // Releases are dropped, so one press and release
                                            // leaves a single entry in fired.
                                            if (st != KeyState::pressed) return;
                                            std::lock_guard g(mu);
                                            fired.push_back(name);
                                            cv.notify_all();
                                          });
    ASSERT_TRUE(r) << c.accelerator << ": " << r.error().display();
  }
  // Paired with the check before registration: binding F13 must work without writing that keysym
  // into the server's mapping.
  EXPECT_FALSE(map.has(XK_F13)) << "the keymap is left as it was";

  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  for (const auto& c : cases) {
    // Modifiers come first in the list. For Control+F20, 37 goes down before 198, and 198 comes up
    // before 37, so Control is held for the whole stroke.
    for (auto code : c.press) XTestFakeKeyEvent(d, code, True, CurrentTime);
    for (auto it = c.press.rbegin(); it != c.press.rend(); ++it) XTestFakeKeyEvent(d, *it, False, CurrentTime);
    // Xlib buffers requests. Without this the fake events could stay in the client while the test
    // waits for them.
    XSync(d, False);
    std::unique_lock lk(mu);
    EXPECT_TRUE(cv.wait_for(lk, qb::testing::scaled(std::chrono::seconds(5)), [&] { return !fired.empty(); }))
        << c.accelerator;
    if (!fired.empty()) {
      EXPECT_EQ(fired.back(), c.accelerator);
    }
    // Still under the lock. A leftover entry would satisfy the next case's wait before its own key
    // had fired.
    fired.clear();
  }
  XCloseDisplay(d);
}

TEST_F(Xvfb, AKeyNoCodeCarriesIsRefusedByName) {
  Keymap map;
  // Needed before the loop: per is 0 and syms is empty until the first load.
  map.load();
  // Take Pause out of the layout: nothing else can carry it.
  std::vector<xcb_keysym_t> none(map.per, XCB_NO_SYMBOL);
  // Each step is one key code's row, and i / per + min gives the code: with 7 keysyms per code and
  // min 8, index 14 is code 10. A row naming Pause at any level is blanked whole.
  for (std::size_t i = 0; i < map.syms.size(); i += map.per)
    if (std::find(&map.syms[i], &map.syms[i] + map.per, XK_Pause) != &map.syms[i] + map.per)
      xcb_change_keyboard_mapping(map.c, 1, static_cast<xcb_keycode_t>(map.min + i / map.per), map.per, none.data());
  ASSERT_FALSE(map.has(XK_Pause));  // a round trip: the changes are made
  auto plugin = open_x11_shortcuts();
  ASSERT_TRUE(plugin);
  auto r = (*plugin)->register_shortcut(*parse_shortcut("Control+Pause"), {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "key Pause is not on this keyboard");
}

TEST_F(Xvfb, GrabbedCombinationFiresOncePerPress) {
  auto plugin = open_x11_shortcuts();
  ASSERT_TRUE(plugin) << plugin.error().display();
  Counter c;
  auto s = parse_shortcut("Control+Shift+Period");
  ASSERT_TRUE((*plugin)->register_shortcut(*s, [&](const Shortcut&, KeyState st) {
    std::lock_guard g(c.mu);
    (st == KeyState::pressed ? c.pressed : c.released)++;
    c.cv.notify_all();
  }));
  key("ctrl+shift+period");
  ASSERT_TRUE(c.wait_pressed(1));
  key("ctrl+shift+period");
  ASSERT_TRUE(c.wait_pressed(2));
  // NumLock on must not hide the shortcut.
  key("Num_Lock");
  key("ctrl+shift+period");
  // NumLock adds a modifier bit to the key's state and an X grab matches the exact state, so the
  // grabs must cover this one too. The counts are totals, hence 3 here and not 1.
  ASSERT_TRUE(c.wait_pressed(3));
  ASSERT_TRUE((*plugin)->unregister_all());
}

TEST_F(Xvfb, CombinationHeldByAnotherClientIsRefused) {
  xcb_connection_t* other = xcb_connect(nullptr, nullptr);
  ASSERT_FALSE(xcb_connection_has_error(other));
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
  auto plugin = open_x11_shortcuts();
  ASSERT_TRUE(plugin);
  auto s = parse_shortcut("Control+Alt+KeyJ");
  // Find J's keycode through our own grab, then let the other client take it first.
  ASSERT_TRUE((*plugin)->register_shortcut(*s, {}));
  // Our grab has to go first, or the server would refuse the other client's grab of the same key
  // and modifiers.
  ASSERT_TRUE((*plugin)->unregister_all());
  const xcb_setup_t* setup = xcb_get_setup(other);
  auto* map = xcb_get_keyboard_mapping_reply(
      other, xcb_get_keyboard_mapping(other, setup->min_keycode, setup->max_keycode - setup->min_keycode + 1), nullptr);
  ASSERT_NE(map, nullptr);
  xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
  int n = xcb_get_keyboard_mapping_keysyms_length(map);
  xcb_keycode_t code = 0;
  for (int i = 0; i < n; ++i)
    if (syms[i] == XK_j) {
      // The same row arithmetic: with min 8 and 7 keysyms per code, index 252 is row 36, code 44.
      code = static_cast<xcb_keycode_t>(setup->min_keycode + i / map->keysyms_per_keycode);
      break;
    }
  free(map);
  ASSERT_NE(code, 0);
  auto ck = xcb_grab_key_checked(other, 1, root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1, code, XCB_GRAB_MODE_ASYNC,
                                 XCB_GRAB_MODE_ASYNC);
  // A null result means the grab was granted. Waiting for it also puts the other client's grab in
  // place before ours is tried.
  ASSERT_EQ(xcb_request_check(other, ck), nullptr);
  auto r = (*plugin)->register_shortcut(*s, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "already used by another program");
  // Closed only after the refusal is checked, since the server releases a client's grabs when it
  // disconnects.
  xcb_disconnect(other);
}

}  // namespace qb::hotkeys
