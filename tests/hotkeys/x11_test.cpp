// Real key grabs on a private Xvfb server, pressed with xdotool.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <X11/keysym.h>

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
    if (!testing::have_program("xdotool")) GTEST_SKIP() << "xdotool not installed";
    x_.emplace();
    if (!x_->ok()) GTEST_SKIP() << "Xvfb not available";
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

}  // namespace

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
