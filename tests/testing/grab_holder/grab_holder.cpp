// Test tool: an X client that holds Control+Shift+Period (as another program would) until its
// standard input closes. Prints "ready" once the grab is in place.
#include <X11/keysym.h>
#include <xcb/xcb.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>

int main() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  // `xcb_connect` returns a connection object even when it fails, so the error state is what has
  // to be tested.
  if (xcb_connection_has_error(c)) return 2;
  const xcb_setup_t* setup = xcb_get_setup(c);
  xcb_window_t root = xcb_setup_roots_iterator(setup).data->root;
  auto* map = xcb_get_keyboard_mapping_reply(
      c, xcb_get_keyboard_mapping(c, setup->min_keycode, setup->max_keycode - setup->min_keycode + 1), nullptr);
  if (!map) return 2;
  xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
  int n = xcb_get_keyboard_mapping_keysyms_length(map);
  xcb_keycode_t code = 0;
  // Keysyms lie in one flat list, `keysyms_per_keycode` for each key. With a lowest keycode of 8
  // and 7 keysyms per key, index 366 gives 8 + 366 / 7 = 60.
  for (int i = 0; i < n && !code; ++i)
    if (syms[i] == XK_period) code = static_cast<xcb_keycode_t>(setup->min_keycode + i / map->keysyms_per_keycode);
  free(map);
  if (!code) return 2;
  // A grab matches the exact modifier state, so Caps Lock or Mod2, usually Num Lock, would defeat
  // a single grab.
  const uint16_t locks[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
  for (auto l : locks) {
    auto ck = xcb_grab_key_checked(c, 1, root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT | l, code, XCB_GRAB_MODE_ASYNC,
                                   XCB_GRAB_MODE_ASYNC);
    if (xcb_generic_error_t* e = xcb_request_check(c, ck)) {
      free(e);
      return 3;
    }
  }
  std::printf("ready\n");
  // Output to a pipe is buffered, so without the flush the waiting test would not see the line.
  std::fflush(stdout);
  char buf[16];
  while (read(0, buf, sizeof buf) > 0) {
  }
  xcb_disconnect(c);
  return 0;
}
