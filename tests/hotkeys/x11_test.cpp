// Real key grabs on a private Xvfb server, pressed with xdotool.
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
#include "testing/xvfb.hpp"

namespace qb::hotkeys {

namespace {

class Xvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::have_program("xdotool")) GTEST_FAIL() << "xdotool is not installed (scripts/setup installs it)";
    x_.emplace();
    if (!x_->ok()) GTEST_FAIL() << "Xvfb did not start";
  }
  void key(const std::string& combo) { ASSERT_EQ(std::system(("xdotool key " + combo).c_str()), 0); }
  std::optional<testing::Xvfb> x_;
};

struct Counter {
  std::mutex mu;
  std::condition_variable cv;
  int pressed = 0, released = 0;
  bool wait_pressed(int n) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, std::chrono::seconds(5), [&] { return pressed >= n; });
  }
};

struct Keymap {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  ~Keymap() { xcb_disconnect(c); }
  // The keysyms of every key code, a row of `per` per code from `min`.
  std::vector<xcb_keysym_t> syms;
  std::uint8_t min = 0, per = 0;
  void load() {
    const xcb_setup_t* setup = xcb_get_setup(c);
    min = setup->min_keycode;
    auto* map = xcb_get_keyboard_mapping_reply(
        c, xcb_get_keyboard_mapping(c, min, static_cast<std::uint8_t>(setup->max_keycode - min + 1)), nullptr);
    per = map->keysyms_per_keycode;
    auto* s = xcb_get_keyboard_mapping_keysyms(map);
    syms.assign(s, s + xcb_get_keyboard_mapping_keysyms_length(map));
    free(map);
  }
  bool has(xcb_keysym_t k) {
    load();
    return std::find(syms.begin(), syms.end(), k) != syms.end();
  }
  int codes_with(xcb_keysym_t k) {
    load();
    int n = 0;
    for (std::size_t i = 0; i < syms.size(); i += per) n += std::find(&syms[i], &syms[i] + per, k) != &syms[i] + per;
    return n;
  }
};

}  // namespace

TEST_F(Xvfb, KeysTheKeymapLacksGetAFreeKeyCodeWhileRegistered) {
  Keymap map;
  ASSERT_FALSE(map.has(XK_F13)) << "the server's keymap has F13 already: nothing to map";
  ASSERT_FALSE(map.has(XK_F20));
  {
    auto plugin = open_x11_shortcuts();
    ASSERT_TRUE(plugin) << plugin.error().display();
    Counter c;
    auto count = [&](const Shortcut&, KeyState st) {
      std::lock_guard g(c.mu);
      (st == KeyState::pressed ? c.pressed : c.released)++;
      c.cv.notify_all();
    };
    auto r = (*plugin)->register_shortcut(*parse_shortcut("F13"), count);
    ASSERT_TRUE(r) << r.error().display();
    ASSERT_TRUE((*plugin)->register_shortcut(*parse_shortcut("Control+F20"), count));
    EXPECT_TRUE(map.has(XK_F13));
    key("F13");
    ASSERT_TRUE(c.wait_pressed(1));
    key("ctrl+F20");
    ASSERT_TRUE(c.wait_pressed(2));
    // A later pass finds the key mapped already and takes no second code.
    ASSERT_TRUE((*plugin)->unregister_all());
    ASSERT_TRUE((*plugin)->register_shortcut(*parse_shortcut("F13"), count));
    EXPECT_EQ(map.codes_with(XK_F13), 1);
  }
  EXPECT_FALSE(map.has(XK_F13)) << "the mapped codes are given back";
  EXPECT_FALSE(map.has(XK_F20));
}

TEST_F(Xvfb, AMissingKeyWithNoFreeKeyCodeIsRefusedByName) {
  Keymap map;
  map.load();
  std::vector<xcb_keycode_t> filled;
  std::vector<xcb_keysym_t> row(map.per, XK_VoidSymbol);
  for (std::size_t i = 0; i * map.per < map.syms.size(); ++i) {
    auto first = map.syms.begin() + static_cast<std::ptrdiff_t>(i * map.per);
    if (std::all_of(first, first + map.per, [](xcb_keysym_t k) { return k == 0; })) {
      auto code = static_cast<xcb_keycode_t>(map.min + i);
      xcb_change_keyboard_mapping(map.c, 1, code, map.per, row.data());
      filled.push_back(code);
    }
  }
  ASSERT_FALSE(filled.empty());
  map.load();  // a round trip: the changes are made
  auto plugin = open_x11_shortcuts();
  ASSERT_TRUE(plugin);
  auto r = (*plugin)->register_shortcut(*parse_shortcut("F21"), {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "key F21 is not on this keyboard and no free key code is left to map it to");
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
      code = static_cast<xcb_keycode_t>(setup->min_keycode + i / map->keysyms_per_keycode);
      break;
    }
  free(map);
  ASSERT_NE(code, 0);
  auto ck = xcb_grab_key_checked(other, 1, root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1, code, XCB_GRAB_MODE_ASYNC,
                                 XCB_GRAB_MODE_ASYNC);
  ASSERT_EQ(xcb_request_check(other, ck), nullptr);
  auto r = (*plugin)->register_shortcut(*s, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "already used by another program");
  xcb_disconnect(other);
}

}  // namespace qb::hotkeys
