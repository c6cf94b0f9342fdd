#pragma once
// The desktop as other threads reach it: nothing until it is made. A second start handed over
// before then (clicked while a login start is still coming up) is remembered and its window
// shown once the desktop is there, so the click is never lost.

#include <mutex>
#include <utility>

namespace qb::shell {

template <class Desktop>
class DesktopSlot {
 public:
  void set(Desktop* desktop) {
    std::lock_guard g(mu_);
    desktop_ = desktop;
    if (desktop_ && std::exchange(show_due_, false)) desktop_->show_main_window();
  }
  template <class F>
  void with(F&& f) {
    std::lock_guard g(mu_);
    if (desktop_) f(*desktop_);
  }
  void show_main_window() {
    std::lock_guard g(mu_);
    if (desktop_) desktop_->show_main_window();
    else show_due_ = true;
  }

 private:
  std::mutex mu_;
  Desktop* desktop_ = nullptr;
  bool show_due_ = false;
};

}  // namespace qb::shell
