/*
 * Checks starting at login through an XDG autostart entry: writing and removing it, reading its
 * state back, and spotting a start made by it. Tests that touch files create the sandbox before
 * the plugin, so the entry's path falls under a temporary root. The plugin is then driven through
 * apply_launch_at_login or asked directly with is_enabled, and the result is compared with the
 * files on disk and the captured log.
 */
#include <gtest/gtest.h>

#include "log/log.hpp"
#include "shell/autostart.hpp"
#include "testing/temp.hpp"

namespace qb::shell {

TEST(LaunchAtLogin, EnableWritesTheEntryAndDisableRemovesIt) {
  testing::XdgSandbox xdg;
  XdgAutostart plugin("/opt/My Apps/quibbet", {state::kAutostartArg});
  log::Capture cap;
  EXPECT_TRUE(state::apply_launch_at_login(plugin, true));
  std::string entry = testing::read_file(plugin.entry_path());
  EXPECT_NE(entry.find("Exec=\"/opt/My Apps/quibbet\" \"--autostart\"\n"), std::string::npos) << entry;
  EXPECT_TRUE(state::apply_launch_at_login(plugin, true));  // already present: no change, nothing logged
  // The result is the state now in force, not success: false here means the entry is off as asked.
  EXPECT_FALSE(state::apply_launch_at_login(plugin, false));
  EXPECT_FALSE(std::filesystem::exists(plugin.entry_path()));
  EXPECT_TRUE(cap.records().empty());
}

TEST(LaunchAtLogin, ABlockedAutostartFolderIsLoggedAndReadsAsOff) {
  testing::XdgSandbox xdg;
  // A plain file where the folder belongs makes creating the folder fail.
  testing::write_file(xdg.root() / "config" / "autostart", "not a folder");
  XdgAutostart plugin("/usr/bin/quibbet", {state::kAutostartArg});
  log::Capture cap;
  EXPECT_FALSE(state::apply_launch_at_login(plugin, true));
  EXPECT_EQ(cap.count(log::Level::error, "launch at login (true): creating "), 1u);
}

// A write cut short in an earlier run left the entry's temporary file: the next start removes it.
TEST(LaunchAtLogin, ALeftoverTemporaryEntryIsRemovedAtStart) {
  testing::XdgSandbox xdg;
  auto tmp = XdgAutostart("/usr/bin/quibbet", {state::kAutostartArg}).entry_path();
  tmp += ".tmp";
  testing::write_file(tmp, "[Desktop Entry]\nType=Appl");
  // Constructing the plugin does the cleanup, so the leftover is written after the first,
  // path-only instance.
  XdgAutostart plugin("/usr/bin/quibbet", {state::kAutostartArg});
  EXPECT_FALSE(std::filesystem::exists(tmp));
  EXPECT_FALSE(*plugin.is_enabled());
}

TEST(LaunchAtLogin, HiddenEntryCountsAsOff) {
  testing::XdgSandbox xdg;
  XdgAutostart plugin("/usr/bin/quibbet", {state::kAutostartArg});
  // The file exists, so presence alone must not count as enabled.
  testing::write_file(plugin.entry_path(), "[Desktop Entry]\nHidden=true\n");
  EXPECT_FALSE(*plugin.is_enabled());
}

TEST(LaunchAtLogin, OnlyTheExactArgumentMarksALoginStart) {
  EXPECT_TRUE(state::launched_at_login({"/usr/bin/quibbet", "--autostart"}));
  // The match holds at any position, even the first.
  EXPECT_TRUE(state::launched_at_login({"--autostart", "x"}));
  EXPECT_FALSE(state::launched_at_login({"/usr/bin/quibbet", "--autostart=1"}));
  EXPECT_FALSE(state::launched_at_login({"/usr/bin/quibbet", "--AUTOSTART"}));
  EXPECT_FALSE(state::launched_at_login({}));
}

TEST(LaunchAtLogin, ExecQuotingEscapesShellAndFieldCodes) {
  // The quote, dollar and backtick get two backslashes, since the entry's string escapes are
  // undone before Exec's quoting; % doubles to stay literal.
  EXPECT_EQ(desktop_exec_quote("a\"b$c`d\\e%f"), "\"a\\\\\"b\\\\$c\\\\`d\\\\\\e%%f\"");
}

}  // namespace qb::shell
