// Which shortcut plugin this session gets. A Wayland compositor hands X11 clients only the keys
// typed into their own windows, so there the portal comes first when it offers shortcuts.

#include <cstdlib>
#include <string_view>

#include "hotkeys/shortcut.hpp"
#include "log/log.hpp"

namespace qb::hotkeys {

namespace {

class NoShortcuts final : public ShortcutPlugin {
 public:
  explicit NoShortcuts(std::string why) : why_(std::move(why)) {}
  Status unregister_all() override { return {}; }
  Status register_shortcut(const Shortcut&, ShortcutHandler) override { return fail(why_); }

 private:
  std::string why_;
};

bool wayland_session() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  const char* display = std::getenv("WAYLAND_DISPLAY");
  return (type && std::string_view(type) == "wayland") || (display && *display);
}

}  // namespace

DesktopShortcuts open_desktop_shortcuts() {
  std::string portal_why;
  if (wayland_session()) {
    auto portal = open_portal_shortcuts();
    if (portal) {
      log::info("hotkeys", "hotkeys: global shortcuts through the desktop portal");
      return {std::move(*portal), "portal"};
    }
    portal_why = portal.error().display();
  }
  auto x11 = open_x11_shortcuts();
  if (x11) {
    if (!portal_why.empty()) log::info("hotkeys", "hotkeys: X11 key grabs ({})", portal_why);
    return {std::move(*x11), "x11"};
  }
  std::string why = "global hotkeys need X11 or the desktop portal: " + x11.error().display();
  if (!portal_why.empty()) why += "; " + portal_why;
  return {std::make_unique<NoShortcuts>(why), "none"};
}

}  // namespace qb::hotkeys
