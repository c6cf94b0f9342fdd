// Global shortcuts on X11: passive key grabs on the root window, one reader thread for events.
// Uses XCB so a refused grab comes back as the request's own error instead of going through a
// process-wide Xlib error handler that GTK also relies on.

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "hotkeys/shortcut.hpp"
#include "log/log.hpp"
#include "runtime/runtime.hpp"

namespace qb::hotkeys {

namespace {

constexpr std::uint16_t kRelevantMods = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
// NumLock (Mod2) and CapsLock must not stop a shortcut from firing, so each one is grabbed
// with every combination of them.
constexpr std::uint16_t kLockVariants[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

// The key code the evdev driver gives each function key's physical key (the kernel's code plus 8):
// a macro pad sends F13 to F24 as 191 to 202, which the usual layouts name XF86Tools, XF86Launch5
// and so on, or leave unnamed. The grab goes on that code whatever the layout calls it.
std::optional<xcb_keycode_t> function_key_code(std::uint32_t keysym) {
  if (keysym < XK_F1 || keysym > XK_F24) return std::nullopt;
  auto n = keysym - XK_F1 + 1;
  if (n <= 10) return static_cast<xcb_keycode_t>(66 + n);
  if (n <= 12) return static_cast<xcb_keycode_t>(95 + (n - 11));
  return static_cast<xcb_keycode_t>(191 + (n - 13));
}

std::uint16_t x_mods(std::uint8_t m) {
  std::uint16_t x = 0;
  if (m & kControl) x |= XCB_MOD_MASK_CONTROL;
  if (m & kShift) x |= XCB_MOD_MASK_SHIFT;
  if (m & kAlt) x |= XCB_MOD_MASK_1;
  if (m & kSuper) x |= XCB_MOD_MASK_4;
  return x;
}

class X11Shortcuts final : public ShortcutPlugin {
 public:
  X11Shortcuts(xcb_connection_t* c, xcb_window_t root) : conn_(c), root_(root) {
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    load_keymap();
    reader_ = std::thread([this] { read_events(); });
  }

  ~X11Shortcuts() override {
    stop_ = true;
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
    reader_.join();
    xcb_disconnect(conn_);
    ::close(wake_fd_);
  }

  Status unregister_all() override {
    std::lock_guard g(mu_);
    for (auto& [key, entry] : grabs_)
      for (auto lock : kLockVariants)
        xcb_ungrab_key(conn_, key.first, root_, static_cast<std::uint16_t>(key.second | lock));
    grabs_.clear();
    // A round trip: once it returns the server has released the keys, so another program (or
    // this one) can take them at once.
    free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
    if (xcb_connection_has_error(conn_)) return fail("X connection lost");
    return {};
  }

  Status register_shortcut(const Shortcut& s, ShortcutHandler handler) override {
    std::lock_guard g(mu_);
    auto codes = codes_for(s.keysym);
    if (codes.empty()) return fail("key " + s.key_name + " is not on this keyboard");
    std::uint16_t mods = x_mods(s.modifiers);
    for (auto code : codes)
      if (grabs_.count({code, mods})) return fail("already registered");
    std::vector<std::pair<xcb_keycode_t, std::uint16_t>> taken;
    for (auto code : codes) {
      for (auto lock : kLockVariants) {
        auto m = static_cast<std::uint16_t>(mods | lock);
        auto cookie = xcb_grab_key_checked(conn_, 1, root_, m, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        if (xcb_generic_error_t* err = xcb_request_check(conn_, cookie)) {
          int code_num = err->error_code;
          free(err);
          for (auto [c, t] : taken) xcb_ungrab_key(conn_, c, root_, t);
          xcb_flush(conn_);
          if (code_num == XCB_ACCESS) return fail("already used by another program");
          return fail("X error " + std::to_string(code_num) + " while grabbing the key");
        }
        taken.emplace_back(code, m);
      }
    }
    for (auto code : codes) grabs_[{code, mods}] = Entry{s, handler};
    return {};
  }

 private:
  struct Entry {
    Shortcut shortcut;
    ShortcutHandler handler;
  };

  void load_keymap() {
    const xcb_setup_t* setup = xcb_get_setup(conn_);
    min_code_ = setup->min_keycode;
    max_code_ = setup->max_keycode;
    auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    auto cookie = xcb_get_keyboard_mapping(conn_, setup->min_keycode, count);
    if (auto* reply = xcb_get_keyboard_mapping_reply(conn_, cookie, nullptr)) {
      per_code_ = reply->keysyms_per_keycode;
      auto* syms = xcb_get_keyboard_mapping_keysyms(reply);
      int n = xcb_get_keyboard_mapping_keysyms_length(reply);
      keysyms_.assign(syms, syms + n);
      free(reply);
    }
  }

  std::optional<xcb_keycode_t> keycode_for(std::uint32_t keysym) const {
    if (per_code_ == 0) return std::nullopt;
    for (std::size_t i = 0; i < keysyms_.size(); ++i)
      if (keysyms_[i] == keysym) return static_cast<xcb_keycode_t>(min_code_ + i / per_code_);
    // Letters are stored upper-case in the second column on some keymaps.
    if (keysym >= 'a' && keysym <= 'z') return keycode_for(keysym - 'a' + 'A');
    return std::nullopt;
  }

  // Every code that carries the key: the one the layout names it on, and for a function key the
  // code its physical key sends, when the server has that code.
  std::vector<xcb_keycode_t> codes_for(std::uint32_t keysym) const {
    std::vector<xcb_keycode_t> codes;
    if (auto named = keycode_for(keysym)) codes.push_back(*named);
    if (auto physical = function_key_code(keysym); physical && *physical >= min_code_ && *physical <= max_code_ &&
                                                   std::find(codes.begin(), codes.end(), *physical) == codes.end())
      codes.push_back(*physical);
    return codes;
  }

  void dispatch(xcb_keycode_t code, std::uint16_t state, KeyState ks) {
    ShortcutHandler h;
    Shortcut s;
    {
      std::lock_guard g(mu_);
      auto it = grabs_.find({code, static_cast<std::uint16_t>(state & kRelevantMods)});
      if (it == grabs_.end()) return;
      h = it->second.handler;
      s = it->second.shortcut;
    }
    if (h) h(s, ks);
  }

  void read_events() {
    rt::set_thread_name("quibbet-hotkeys");
    int xfd = xcb_get_file_descriptor(conn_);
    while (!stop_) {
      pollfd fds[2] = {{xfd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (stop_) break;
      while (xcb_generic_event_t* ev = xcb_poll_for_event(conn_)) {
        std::uint8_t type = ev->response_type & 0x7f;
        if (type == XCB_KEY_PRESS) {
          auto* k = reinterpret_cast<xcb_key_press_event_t*>(ev);
          if (!held_[k->detail]) {
            held_[k->detail] = true;
            dispatch(k->detail, k->state, KeyState::pressed);
          }
        } else if (type == XCB_KEY_RELEASE) {
          auto* k = reinterpret_cast<xcb_key_release_event_t*>(ev);
          // Auto-repeat sends release+press with one timestamp; a held key is not a new press.
          xcb_generic_event_t* next = xcb_poll_for_queued_event(conn_);
          bool repeat = false;
          if (next && (next->response_type & 0x7f) == XCB_KEY_PRESS) {
            auto* p = reinterpret_cast<xcb_key_press_event_t*>(next);
            repeat = p->detail == k->detail && p->time == k->time;
          }
          if (!repeat) {
            held_[k->detail] = false;
            dispatch(k->detail, k->state, KeyState::released);
            if (next) {
              // Not a repeat: handle the queued event normally on the next pass.
              if ((next->response_type & 0x7f) == XCB_KEY_PRESS) {
                auto* p = reinterpret_cast<xcb_key_press_event_t*>(next);
                if (!held_[p->detail]) {
                  held_[p->detail] = true;
                  dispatch(p->detail, p->state, KeyState::pressed);
                }
              } else if ((next->response_type & 0x7f) == XCB_KEY_RELEASE) {
                auto* r = reinterpret_cast<xcb_key_release_event_t*>(next);
                held_[r->detail] = false;
                dispatch(r->detail, r->state, KeyState::released);
              }
            }
          }
          free(next);
        }
        free(ev);
      }
      if (xcb_connection_has_error(conn_)) {
        log::warn("hotkeys", "hotkeys: X connection lost");
        break;
      }
    }
  }

  xcb_connection_t* conn_;
  xcb_window_t root_;
  int wake_fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread reader_;
  std::mutex mu_;
  std::map<std::pair<xcb_keycode_t, std::uint16_t>, Entry> grabs_;
  std::vector<xcb_keysym_t> keysyms_;
  std::uint8_t min_code_ = 8;
  std::uint8_t max_code_ = 255;
  std::uint8_t per_code_ = 0;
  bool held_[256] = {};
};

}  // namespace

Result<std::unique_ptr<ShortcutPlugin>> open_x11_shortcuts() {
  int screen_num = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen_num);
  if (!c || xcb_connection_has_error(c)) {
    if (c) xcb_disconnect(c);
    return fail("cannot connect to the X display");
  }
  auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen_num && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) {
    xcb_disconnect(c);
    return fail("X display has no screen");
  }
  return std::unique_ptr<ShortcutPlugin>(new X11Shortcuts(c, it.data->root));
}

}  // namespace qb::hotkeys
