// Start-up steps that tell the streamer what went wrong instead of stopping: files the open
// moved aside reach the status, and a launch-at-login entry that cannot be written (a full disk)
// is logged and shown.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "log/log.hpp"
#include "runtime/clock.hpp"
#include "shell/autostart.hpp"
#include "shell/setup.hpp"
#include "status/event_sink.hpp"
#include "status/hub.hpp"
#include "store/data/store.hpp"
#include "testing/mount_view.hpp"
#include "testing/temp.hpp"

namespace qb::shell {
namespace {

namespace fs = std::filesystem;

struct Hub {
  std::shared_ptr<status::CapturingEventSink> sink = std::make_shared<status::CapturingEventSink>();
  status::MinVersionCell cell;
  status::StatusHub hub{sink, cell};
};

TEST(StartNotices, FilesMovedAsideReachTheStatusWithTheirKeptCopies) {
  qb::testing::TempDir tmp;
  rt::ManualClock clock{1'700'000'000'000};
  const fs::path data = tmp.path() / "data";
  fs::create_directories(data);
  qb::testing::write_file(data / "library.json", R"({"not":"a list"})");
  auto store = store::store_open(data, clock);
  ASSERT_TRUE(store) << store.error().display();
  Hub h;
  report_moved_aside(**store, h.hub);
  const auto kept = (data / "library.json.corrupt-1700000000").string();
  auto st = status::status_snapshot(h.hub);
  ASSERT_EQ(st.moved_aside.size(), 1u);
  status::MovedAside want;
  want.file = "library.json";
  want.kept = kept;
  EXPECT_EQ(st.moved_aside[0], want);
  EXPECT_NE(status::to_json(st).find(
                R"("movedAside":[{"file":"library.json","kept":")" + kept +
                R"(","recovered":"","reset":[],"fromCopy":[],"cards":0,"beside":0,)"
                R"("unreadable":0,"earlier":false,"decided":"","broughtBack":0,"orphans":0,"orphansAdded":0}])"),
            std::string::npos)
      << status::to_json(st);
  EXPECT_TRUE(fs::exists(kept));
}

// A damaged library leaves sounds no card names: the status counts them, and once they are added
// as cards it says how many, with nothing more offered.
TEST(StartNotices, SoundsNoCardNamesAreCountedThenAdded) {
  qb::testing::TempDir tmp;
  rt::ManualClock clock{1'700'000'000'000};
  const fs::path data = tmp.path() / "data";
  fs::create_directories(data / "media");
  for (const char* name : {"airhorn-0a1b2c3d.mp3", "bruh-0a1b2c3d.mp3"})
    qb::testing::write_file(data / "media" / name, "sound");
  qb::testing::write_file(data / "library.json", "[{\"id\":");
  auto store = store::store_open(data, clock);
  ASSERT_TRUE(store) << store.error().display();
  Hub h;
  report_moved_aside(**store, h.hub);
  auto st = status::status_snapshot(h.hub);
  ASSERT_EQ(st.moved_aside.size(), 1u);
  EXPECT_EQ(st.moved_aside[0].orphans, 2u);
  auto added = store::store_add_orphan_sounds(**store);
  ASSERT_TRUE(added) << added.error().display();
  status::settle_orphan_sounds(h.hub, static_cast<std::uint32_t>(added->size()));
  st = status::status_snapshot(h.hub);
  EXPECT_EQ(st.moved_aside[0].orphans, 0u);
  EXPECT_EQ(st.moved_aside[0].orphans_added, 2u);
  EXPECT_EQ(store::store_get_items(**store).size(), 2u);
}

// Fills the filesystem holding `dir` until it refuses another byte.
void fill(const fs::path& dir) {
  int fd = ::open((dir / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  const std::string block(4096, 'x');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  ::close(fd);
}

// Launch at login on, no entry, and a full disk: the entry and the corrected setting both fail to
// be written; the start goes on, the refusal is logged and in the status, and no temporary file
// is left behind.
TEST(StartNotices, AFullDiskWithLaunchAtLoginOnIsToldAndNeverStopsTheStart) {
  qb::testing::XdgSandbox xdg;
  auto result = qb::testing::on_small_tmpfs(xdg.root(), 256 * 1024, [&]() -> std::string {
    rt::ManualClock clock{1'700'000'000'000};
    const fs::path data = xdg.root() / "data";
    auto store = store::store_open(data, clock);
    if (!store) return "open: " + store.error().display();
    if (!store::modify_settings(**store, [](Settings& s) { s.launch_at_login = true; })) return "first save failed";
    XdgAutostart plugin("/usr/bin/quibbet", {state::kAutostartArg});
    fs::create_directories(plugin.entry_path().parent_path());
    const std::string settings_before = qb::testing::read_file(data / "settings.json");
    fill(xdg.root());

    Hub h;
    log::Capture logs;
    reconcile_launch_at_login(plugin, **store, h.hub);
    auto st = status::status_snapshot(h.hub);
    std::string wrong;
    if (!st.launch_at_login_error || st.launch_at_login_error->find("No space left on device") == std::string::npos)
      wrong += "status: " + st.launch_at_login_error.value_or("null") + "; ";
    if (logs.count(log::Level::error, "launch at login (true): writing ") != 1) wrong += "no error line; ";
    if (logs.count(log::Level::warn, "saving launch at login (false): writing ") != 1) wrong += "no warning line; ";
    for (const auto& dir : {plugin.entry_path().parent_path(), data})
      for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".tmp") wrong += "left " + e.path().string() + "; ";
    if (fs::exists(plugin.entry_path())) wrong += "an entry was written; ";
    if (qb::testing::read_file(data / "settings.json") != settings_before) wrong += "settings.json changed; ";
    if (!store::store_get_settings(**store).launch_at_login) wrong += "the refused save changed memory; ";
    return wrong;
  });
  if (!result) GTEST_SKIP() << "no user and mount namespaces here";
  EXPECT_EQ(*result, "");
}

}  // namespace
}  // namespace qb::shell
