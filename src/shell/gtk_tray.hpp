#pragma once
// The tray icon: a StatusNotifierItem of our own on the session bus (title, tooltip, left-click
// activation, the menu through dbusmenu), and a system-tray icon (XEmbed) while no
// StatusNotifier host is there to show the item. Main thread only; only the GTK host includes it.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "state/desktop.hpp"

namespace qb::shell {

struct TrayOptions {
  std::string id;     // the item's id with the host
  std::string title;  // the app's name
  std::string icon_name;
  std::function<void()> on_activate;                  // a left click
  std::function<void(const std::string&)> on_choose;  // a menu entry, by its id
};

class Tray {
 public:
  explicit Tray(TrayOptions options);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  void set_menu(std::vector<state::TrayMenuEntry> menu);
  void set_tooltip(std::string text);
  // A count shown with the tooltip (held tips); 0 shows none.
  void set_count(int count);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace qb::shell
