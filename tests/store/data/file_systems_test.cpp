// The store on every file system a data folder meets: one without hard links (FAT, exFAT, some
// shares) keeps a damaged file by a flushed copy; one that takes no copy either (full, read-only)
// leaves it in place until a decision; every stored file found damaged on any of them is told and
// the start goes on; and kept files are cleared by the time the app has seen pass, whatever the
// clock says at one start.

#include <algorithm>
#include <cerrno>
#include <functional>

#include "files/files.hpp"
#include "fixture.hpp"
#include "log/log.hpp"
#include "store/data/file_text.hpp"
#include "store/item/item_json.hpp"
#include "testing/mount_view.hpp"

namespace qb::store::testing {
namespace {

constexpr std::int64_t kDay = 24LL * 3600 * 1000;

// One file call the store made: the step, its file and a rename's target.
struct Seen {
  files::Step step;
  std::string from, to;
};

// The folder's file system as the step hook makes it: links refused with `link_error`, and the
// steps that need data room refused for the files `no_room_for` names; every call kept in `trace`
// when one is given.
struct FileSystem {
  int link_error = 0;
  std::function<bool(const fs::path&)> no_room_for = [](const fs::path&) { return false; };
  std::vector<Seen>* trace = nullptr;
};

std::unique_ptr<files::StepHookGuard> made(const FileSystem& fsys) {
  return std::make_unique<files::StepHookGuard>([fsys](files::Step step, const fs::path& from, const fs::path& to) {
    if (fsys.trace) fsys.trace->push_back({step, from.filename().string(), to.filename().string()});
    if (step == files::Step::link && fsys.link_error) return fsys.link_error;
    const bool room = step == files::Step::create || step == files::Step::write || step == files::Step::flush;
    if (room && fsys.no_room_for(from)) return ENOSPC;
    if (step == files::Step::link && fsys.no_room_for(from)) return ENOSPC;
    return 0;
  });
}

class FileSystemsTest : public StoreTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(open());
    std::vector<Item> all = {card("a", "a.mp3"), card("b", "b.mp3"), card("c", "c.mp3")};
    damaged_library = write_library_json_pretty(all);
    damaged_library[damaged_library.find("\"b\"") + 1] = '\x01';
  }
  std::vector<std::string> names_starting(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(data()))
      if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path().filename().string());
    return out;
  }
  static const SetAsideFile* entry(const Store& store, const std::string& name) {
    for (const auto& m : store.opened().set_aside)
      if (m.file.filename() == name) return &m;
    return nullptr;
  }
  std::string damaged_library;
};

// Without hard links the damaged library and settings are kept as copies of their bytes: the
// library's cards are offered and come back, the next start offers nothing, and the damaged
// settings file is kept before the recovered one replaces it.
TEST_F(FileSystemsTest, WithoutHardLinksADamagedFileIsKeptAsACopy) {
  for (int link_error : {EPERM, ENOTSUP, EXDEV, EMLINK}) {
    SCOPED_TRACE(link_error);
    fs::remove_all(data());
    const std::string settings = "{\n  \"saveCount\": 3,\n  \"overlayPort\": 9100,\n  \"maxQueue\": 5\x01\n}";
    put("settings.json", settings);
    put("library.json", damaged_library);
    auto guard = made({link_error});
    auto store = open();
    ASSERT_TRUE(store);
    const SetAsideFile* lib = entry(*store, "library.json");
    ASSERT_TRUE(lib);
    EXPECT_EQ(lib->whole_cards, 2u);
    EXPECT_NE(lib->kept, file("library.json"));
    EXPECT_EQ(qb::testing::read_file(lib->kept), damaged_library);
    const auto kept_settings = names_starting("settings.json.corrupt-");
    ASSERT_EQ(kept_settings.size(), 1u);
    EXPECT_EQ(get(kept_settings[0]), settings);
    EXPECT_EQ(store_get_settings(*store).overlay_port, 9100);

    auto back = store_bring_back_kept_cards(*store);
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(back->items.size(), 2u);
    ASSERT_TRUE(store_save_item(*store, card("new")));
    store.reset();
    store = open();
    EXPECT_EQ(entry(*store, "library.json"), nullptr);
    EXPECT_EQ(ids_of(store_get_items(*store)), (std::vector<std::string>{"a", "c", "new"}));
    EXPECT_TRUE(names_starting("library.json.corrupt-").empty());
    EXPECT_EQ(names_starting("library.json.restored-").size(), 1u);
  }
}

// A kept copy is whole and flushed, and its name flushed into the folder, before the damaged file
// it stands for is removed or written over: a power cut at any moment leaves the damaged bytes
// under one of the two names.
TEST_F(FileSystemsTest, AKeptCopyIsFlushedBeforeTheOriginalGoes) {
  put("settings.json", "{\n  \"saveCount\": 3,\n  \"overlayPort\": 9100,\n  \"maxQueue\": 5\x01\n}");
  put("library.json", damaged_library);
  std::vector<Seen> trace;
  auto guard = made({EPERM, [](const fs::path&) { return false; }, &trace});
  ASSERT_TRUE(open());
  guard.reset();
  const auto first = [&](const std::function<bool(const Seen&)>& is) {
    for (std::size_t i = 0; i < trace.size(); ++i)
      if (is(trace[i])) return static_cast<long>(i);
    return -1L;
  };
  for (const std::string name : {"settings.json", "library.json"}) {
    SCOPED_TRACE(name);
    const std::string kept = name + ".corrupt-";
    const long flushed = first([&](const Seen& s) {
      return s.step == files::Step::flush && s.from.starts_with(kept) && s.from.ends_with(".tmp");
    });
    const long named = first([&](const Seen& s) {
      return s.step == files::Step::exclusive_rename && s.to.starts_with(kept) && !s.to.ends_with(".tmp");
    });
    const long in_folder = first(
        [&](const Seen& s) { return s.step == files::Step::flush_folder && named >= 0 && &s - trace.data() > named; });
    const long gone = first([&](const Seen& s) {
      return (s.step == files::Step::remove && s.from == name) || (s.step == files::Step::rename && s.to == name);
    });
    ASSERT_GE(flushed, 0);
    EXPECT_LT(flushed, named);
    EXPECT_LT(named, in_folder);
    ASSERT_GE(gone, 0);
    EXPECT_LT(in_folder, gone);
  }
}

// A folder that takes neither a link nor a copy leaves the damaged library in place and offers its
// cards; a decline or a bring-back ends that, so the saves after it go through.
TEST_F(FileSystemsTest, ADecisionEndsALibraryHeldInPlace) {
  for (bool decline : {true, false}) {
    SCOPED_TRACE(decline ? "declined" : "brought back");
    fs::remove_all(data());
    ASSERT_TRUE(open());
    put("library.json", damaged_library);
    auto guard =
        made({EPERM, [](const fs::path& p) { return p.filename().string().starts_with("library.json.corrupt-"); }});
    auto store = open();
    ASSERT_TRUE(store);
    const SetAsideFile* lib = entry(*store, "library.json");
    ASSERT_TRUE(lib);
    EXPECT_EQ(lib->kept, file("library.json"));
    auto refused = store_save_item(*store, card("x"));
    ASSERT_FALSE(refused) << "replaced a damaged library with no kept name";
    // Told as the full disk it is, not as the store's own words.
    EXPECT_EQ(files::write_refusal(refused.error()), files::Refusal::no_space) << refused.error().display();
    EXPECT_EQ(get("library.json"), damaged_library);
    if (decline) {
      ASSERT_TRUE(store_decline_kept_cards(*store));
    } else {
      auto back = store_bring_back_kept_cards(*store);
      ASSERT_TRUE(back) << back.error().display();
      EXPECT_EQ(back->items.size(), 2u);
    }
    auto saved = store_save_item(*store, card("new"));
    ASSERT_TRUE(saved) << saved.error().display();
    guard.reset();
    store.reset();
    store = open();
    EXPECT_EQ(entry(*store, "library.json"), nullptr);
    const std::vector<std::string> want =
        decline ? std::vector<std::string>{"new"} : std::vector<std::string>{"a", "c", "new"};
    EXPECT_EQ(ids_of(store_get_items(*store)), want);
  }
}

enum class Folder { plain, read_only, no_links, full };

class DamagedFilesTest : public FileSystemsTest {
 protected:
  // One cell per file the store opens.
  bool each_file_on(Folder folder) {
    const std::string bad = "[\n  \"pack-a\",\n  \"pack-b\x01\n";
    for (const std::string name :
         {"settings.json", "settings.json.bak", "library.json", "pack-played.json", "trash.json", "pack-defaults.json",
          "library-kept.json", "kept-clock.json", "library-orphans.json", "editor-draft.json"}) {
      SCOPED_TRACE(name);
      fs::remove_all(data());
      if (!open()) return true;
      const std::string damaged = name == "library.json" ? damaged_library : bad;
      put(name, damaged);
      // The last good copy is read only when settings.json is gone; beside a good one it is only
      // written again.
      if (name == "settings.json.bak") fs::remove(file("settings.json"));
      const auto check = [&]() -> std::string {
        qb::log::Capture logs;
        auto store = store_open(data(), clock);
        if (!store) return "the start stopped: " + store.error().display();
        bool told = false;
        for (const auto& r : logs.records())
          told = told || (r.level == qb::log::Level::warn && r.message.find(name) != std::string::npos);
        if (!told) return "the damage was not told";
        for (const auto& e : fs::directory_iterator(data()))
          if (e.is_regular_file() && e.path().filename().string().starts_with(name) &&
              qb::testing::read_file(e.path()) == damaged)
            return "";
        return "the damaged bytes are gone";
      };
      if (folder == Folder::read_only) {
        auto failed = ::qb::testing::in_read_only_view(data(), check);
        if (!failed) return false;
        EXPECT_EQ(*failed, "");
        continue;
      }
      FileSystem fsys;
      if (folder == Folder::no_links) fsys.link_error = EPERM;
      if (folder == Folder::full) fsys.no_room_for = [](const fs::path&) { return true; };
      auto guard = made(fsys);
      EXPECT_EQ(check(), "");
    }
    return true;
  }
};

// Every file the store opens, damaged, on a plain folder, one without hard links and a full one:
// the start goes on, the damage is told in the log, and the damaged bytes are still in the folder
// (in place or under a kept name).
TEST_F(DamagedFilesTest, OnEveryWritableFolderTheStartGoesOn) {
  for (Folder folder : {Folder::plain, Folder::no_links, Folder::full}) {
    SCOPED_TRACE(folder == Folder::plain ? "plain" : folder == Folder::no_links ? "no hard links" : "full");
    each_file_on(folder);
  }
}

// The same on a read-only folder (a disk that had an error, remounted read-only).
TEST_F(DamagedFilesTest, OnAReadOnlyFolderTheStartGoesOn) {
  if (!each_file_on(Folder::read_only)) GTEST_SKIP() << "no user namespaces here";
}

// A damaged pack list that cannot be set aside keeps the ids it still holds.
TEST_F(FileSystemsTest, APackListLeftInPlaceKeepsTheIdsItStillHolds) {
  put("pack-played.json", "[\n  \"pack-a\",\n  \"pack-b\",\n  \"pack-c\x01\n");
  auto guard = made({EPERM, [](const fs::path&) { return true; }});
  auto store = open();
  ASSERT_TRUE(store);
  const SetAsideFile* played = entry(*store, "pack-played.json");
  ASSERT_TRUE(played);
  EXPECT_EQ(played->kept, file("pack-played.json"));
  EXPECT_EQ(store_copy_played_pack_ids(*store), (IdSet{"pack-a", "pack-b"}));
}

class KeptClockTest : public FileSystemsTest {
 protected:
  // Opens at `at` and closes again.
  void start_at(std::int64_t at) {
    clock.set_wall_ms(at);
    ASSERT_TRUE(open());
  }
  // A library declined at the clock's time, and its decided name.
  std::string declined_now() {
    put("library.json", damaged_library);
    auto store = open();
    EXPECT_TRUE(store_decline_kept_cards(*store));
    auto names = names_starting("library.json.declined-");
    EXPECT_EQ(names.size(), 1u);
    return names.empty() ? "" : names[0];
  }
};

// One start with the clock a month ahead, then back to today, clears nothing; thirty days seen
// over daily starts clear the decided library and the other kept files (settings, a list), never
// the undecided library kept beside them.
TEST_F(KeptClockTest, KeptFilesGoAfterThirtyDaysTheAppHasSeen) {
  const std::int64_t today = clock.wall_ms();
  const std::string declined = declined_now();
  put("settings.json", "{\n  \"overlayPort\": 9100,\x01\n}");
  put("pack-played.json", "[\x01");
  start_at(today);
  const auto kept_settings = names_starting("settings.json.corrupt-");
  ASSERT_EQ(kept_settings.size(), 1u);
  ASSERT_EQ(names_starting("pack-played.json.corrupt-").size(), 1u);
  // A second damage, left undecided.
  put("library.json", damaged_library);
  start_at(today + 60'000);
  ASSERT_EQ(names_starting("library.json.corrupt-").size(), 1u);

  start_at(today + 31 * kDay);
  start_at(today + 2 * 60'000);
  EXPECT_TRUE(exists(declined)) << "a clock a month ahead cleared a decided library";
  EXPECT_TRUE(exists(kept_settings[0]));

  for (int day = 1; day <= 29; ++day) start_at(today + day * kDay);
  EXPECT_TRUE(exists(declined)) << "cleared before thirty days were seen";
  EXPECT_TRUE(exists(kept_settings[0]));
  start_at(today + 30 * kDay + 3 * 60'000);
  EXPECT_FALSE(exists(declined));
  EXPECT_FALSE(exists(kept_settings[0]));
  EXPECT_TRUE(names_starting("pack-played.json.corrupt-").empty());
  EXPECT_EQ(names_starting("library.json.corrupt-").size(), 1u) << "an undecided library was cleared";

  // Days the machine was off count nothing: the undecided one is still offered years on.
  start_at(today + 4000 * kDay);
  EXPECT_EQ(names_starting("library.json.corrupt-").size(), 1u);
  EXPECT_TRUE(entry(*open(), "library.json"));
}

// Each kept file has its own thirty days, counted from the start that first found it: one kept
// on day 0 goes by day 31 while those kept on days 20 and 35 stay, and the one kept after the
// app had already seen more than thirty days still outlives day 36.
TEST_F(KeptClockTest, EachKeptFileCountsItsThirtyDaysFromWhenItWasFound) {
  const std::int64_t today = clock.wall_ms();
  std::vector<std::string> before;
  // A damaged settings file found at the start of `day`: the name it is kept under. Each reads
  // differently: the same bytes found again are the same kept file.
  auto kept_on = [&](int day) {
    put("settings.json", "{\n  \"overlayPort\": " + std::to_string(9100 + day) + ",\x01\n}");
    start_at(today + day * kDay);
    std::string found;
    for (const auto& n : names_starting("settings.json.corrupt-"))
      if (std::find(before.begin(), before.end(), n) == before.end()) found = n;
    EXPECT_FALSE(found.empty()) << "nothing kept on day " << day;
    before.push_back(found);
    return found;
  };
  const std::string day0 = kept_on(0);
  for (int day = 1; day < 20; ++day) start_at(today + day * kDay);
  const std::string day20 = kept_on(20);
  for (int day = 21; day < 35; ++day) start_at(today + day * kDay);
  EXPECT_FALSE(exists(day0)) << "kept past its thirty days";
  const std::string day35 = kept_on(35);
  start_at(today + 36 * kDay);
  EXPECT_TRUE(exists(day20));
  EXPECT_TRUE(exists(day35)) << "a file kept on day 35 was counted from the clock's start";
  for (int day = 37; day <= 50; ++day) start_at(today + day * kDay);
  EXPECT_FALSE(exists(day20));
  EXPECT_TRUE(exists(day35));
}

// A streamer who starts the app every three days: each start counts a day, so the decided library
// goes at the thirtieth start, not never.
TEST_F(KeptClockTest, StartsDaysApartCountADayEach) {
  const std::int64_t today = clock.wall_ms();
  const std::string declined = declined_now();
  start_at(today);
  for (int start = 1; start <= 29; ++start) start_at(today + start * 3 * kDay);
  EXPECT_TRUE(exists(declined)) << "cleared before thirty starts";
  start_at(today + 30 * 3 * kDay);
  EXPECT_FALSE(exists(declined)) << "starts days apart counted nothing";
}

}  // namespace
}  // namespace qb::store::testing
