#include "shell/desktop_slot.hpp"

#include <gtest/gtest.h>

namespace qb::shell {
namespace {

struct CountingDesktop {
  int shown = 0;
  void show_main_window() { ++shown; }
};

// A second start handed over before the desktop exists (a login start clicked at once) shows the
// window when the desktop comes, once; later ones show it at once.
TEST(DesktopSlot, AShowBeforeTheDesktopExistsComesWhenItDoes) {
  DesktopSlot<CountingDesktop> slot;
  slot.show_main_window();
  slot.show_main_window();
  CountingDesktop desktop;
  slot.set(&desktop);
  EXPECT_EQ(desktop.shown, 1);
  slot.show_main_window();
  EXPECT_EQ(desktop.shown, 2);

  DesktopSlot<CountingDesktop> quiet;  // a start nobody clicked again stays hidden
  CountingDesktop hidden;
  quiet.set(&hidden);
  EXPECT_EQ(hidden.shown, 0);
}

}  // namespace
}  // namespace qb::shell
