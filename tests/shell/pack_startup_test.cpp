// The start-up pack bookkeeping over a real store, and the starter pack the build lays out.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "files/files.hpp"
#include "import/pack_cards.hpp"
#include "import/packs.hpp"
#include "log/log.hpp"
#include "runtime/clock.hpp"
#include "shell/pack_startup.hpp"
#include "store/data/store.hpp"
#include "store/item/item_json.hpp"
#include "testing/temp.hpp"

namespace qb::shell {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary directory with a small pack folder and a data folder for the
// store. `tmp` must stay declared before `packs` and `data`, whose initializers read its path.
struct PackStartup : ::testing::Test {
  qb::testing::TempDir tmp;
  rt::ManualClock clock{1'700'000'000'000};
  fs::path packs = tmp.path() / "packs";
  fs::path data = tmp.path() / "data";

  // Lays out one pack, "starter", with one card. The index entry, the card file and the sound must
  // agree on `pack-s` and `s.wav`.
  void SetUp() override {
    fs::create_directories(packs / "media");
    qb::testing::write_file(packs / "media" / "s.wav", "s");
    write_starter("Starter sound");
    qb::testing::write_file(packs / "index.json",
                            R"([{"id":"starter","name":"S","nameEn":"S","emoji":"E","languages":[],"description":"d",)"
                            R"("memes":[{"itemId":"pack-s","name":"S","emoji":"e","file":"s.wav"}]}])");
  }
  // Writes only the card file, so a test can call it again with another name to change the pack
  // while the index and media stay as they were.
  void write_starter(const std::string& name) {
    Item c;
    c.id = "pack-s";
    c.name = name;
    c.sound.emplace();
    c.sound->file = "s.wav";
    std::string out;
    write_items_json({c}, out);
    qb::testing::write_file(packs / "starter.json", out);
  }
  // Opens the store from disk again. Tests drop the previous store first, by ending its scope, so
  // each call stands for a restart of the program.
  std::shared_ptr<store::Store> open() { return *store::store_open(data, clock); }
};

// Three starts over the same data: the first seeds the card, the second must write nothing, and
// the third must pick up the changed pack.
TEST_F(PackStartup, FirstStartSecondStartAndAChangedPack) {
  {
    auto s = open();
    log::Capture logs;
    prepare_packs_at_startup(*s, packs);
    EXPECT_TRUE(logs.contains(log::Level::info, "first-run packs: 1 items"));
    auto settings = store::store_get_settings(*s);
    EXPECT_TRUE(settings.starter_seeded);
    EXPECT_EQ(settings.pack_cleanup, "done");
    EXPECT_EQ(settings.packs_revision, *import::packs_revision(packs));
    EXPECT_EQ(store::store_get_items(*s).size(), 1u);
    EXPECT_TRUE(store::copy_bundled_pack_ids(*s).contains("pack-s"));
  }
  // Modification times are taken after the first store is closed, so anything it wrote is already
  // counted.
  auto mtime = [&](const char* f) { return fs::last_write_time(data / f); };
  auto settings_time = mtime("settings.json"), library_time = mtime("library.json"),
       defaults_time = mtime("pack-defaults.json");
  {
    auto s = open();
    // The version shows that no settings change was made in memory; the file times below show that
    // none of the three files was rewritten.
    auto version = s->settings_version();
    prepare_packs_at_startup(*s, packs);
    EXPECT_EQ(s->settings_version(), version);
    EXPECT_EQ(mtime("settings.json"), settings_time);
    EXPECT_EQ(mtime("library.json"), library_time);
    EXPECT_EQ(mtime("pack-defaults.json"), defaults_time);
  }
  // The new name changes the card file, so the packs' revision no longer matches the one saved in
  // the settings.
  write_starter("Renamed by the pack");
  {
    auto s = open();
    log::Capture logs;
    prepare_packs_at_startup(*s, packs);
    EXPECT_EQ(store::store_get_item(*s, "pack-s")->name, "Renamed by the pack");
    EXPECT_TRUE(logs.contains(log::Level::info, "refreshed 1 pack items from the bundled packs"));
    EXPECT_EQ(store::store_get_settings(*s).packs_revision, *import::packs_revision(packs));
  }
}

TEST_F(PackStartup, SeededBeforeCleanupExistedAndMissingStarter) {
  {
    auto s = open();
    auto settings = store::store_get_settings(*s);
    // Imitates settings that say the starter pack was given but hold no finished cleanup. The
    // start must then leave cleanup at "pending", not "done", and add no cards.
    settings.starter_seeded = true;
    ASSERT_TRUE(store::store_update_settings(*s, settings));
    prepare_packs_at_startup(*s, packs);
    EXPECT_EQ(store::store_get_settings(*s).pack_cleanup, "pending");
    EXPECT_TRUE(store::store_get_items(*s).empty());
  }
  // Wiping the data makes the next open a first start again. The index still lists "starter", but
  // its card file is gone, so seeding fails, is logged, and leaves the flag unset.
  fs::remove_all(data);
  fs::remove(packs / "starter.json");
  auto s = open();
  log::Capture logs;
  prepare_packs_at_startup(*s, packs);
  EXPECT_TRUE(logs.contains(log::Level::error, "first-run packs failed: unknown pack \"starter\""));
  EXPECT_FALSE(store::store_get_settings(*s).starter_seeded);
}

// Only a first run (no library file) gets the starter pack: a damaged settings file, reset to
// the defaults, brings back no card the streamer deleted and adds none beside theirs.
TEST_F(PackStartup, ADamagedSettingsFileBringsNoStarterCardsBack) {
  {
    auto s = open();
    prepare_packs_at_startup(*s, packs);
    ASSERT_TRUE(store::store_get_item(*s, "pack-s"));
    ASSERT_TRUE(store::store_delete_items(*s, {"pack-s"}));
    Item own;
    own.id = "own";
    own.name = "Own";
    ASSERT_TRUE(store::store_save_item(*s, own));
  }
  // JSON cut off in the middle of a value, so the open has to set this one file aside and fall
  // back to default settings.
  qb::testing::write_file(data / "settings.json", "{\"starterSeeded\": tru");
  auto s = open();
  ASSERT_EQ(s->opened().set_aside.size(), 1u);
  prepare_packs_at_startup(*s, packs);
  std::vector<std::string> ids;
  for (const auto& item : store::store_get_items(*s)) ids.push_back(item.id);
  EXPECT_EQ(ids, std::vector<std::string>{"own"});
  // The flag is set again although no card was added.
  EXPECT_TRUE(store::store_get_settings(*s).starter_seeded);
}

// A pack of `count` cards "pack-<id>-<i>", each with a sound of its own size.
std::string write_pack(const fs::path& packs, const std::string& id, int count) {
  std::vector<Item> cards;
  std::string memes;
  for (int i = 0; i < count; ++i) {
    Item c;
    // The id is also the sound's file name, as in `pack-starter-2.wav`. The kill hook below
    // matches the `pack-` prefix, and the whole-file check finds the pack's sound by card id.
    c.id = "pack-" + id + "-" + std::to_string(i);
    c.name = c.id;
    c.sound.emplace();
    c.sound->file = c.id + ".wav";
    // Size and letter both depend on the index: card 2 gets 22000 bytes of 'c'. A shortened or
    // swapped file therefore cannot compare equal.
    qb::testing::write_file(packs / "media" / c.sound->file, std::string(20000 + 1000 * i, char('a' + i)));
    memes += std::string(memes.empty() ? "" : ",") + R"({"itemId":")" + c.id + R"(","name":"n","emoji":"e","file":")" +
             c.sound->file + R"("})";
    cards.push_back(std::move(c));
  }
  std::string out;
  write_items_json(cards, out);
  qb::testing::write_file(packs / (id + ".json"), out);
  // Returns the pack's index entry without writing it; the caller joins the entries into
  // `index.json`.
  return R"({"id":")" + id + R"(","name":"S","nameEn":"S","emoji":"E","languages":[],"description":"d","memes":[)" +
         memes + "]}";
}

// Runs `work` in a child process that kills itself at its `nth` copy of pack media, once the copy
// exists and before its bytes are written.
void run_killed_at_copy(int nth, const std::function<void()>& work) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int seen = 0;
    files::StepHookGuard crash([&](files::Step step, const fs::path& from, const fs::path&) {
      // The counter stands last in the condition, so only writes copied from pack media advance
      // it, not writes of other files. SIGKILL ends the child without running destructors or
      // flushing anything.
      if (step == files::Step::write && from.filename().string().starts_with("pack-") && ++seen == nth)
        ::raise(SIGKILL);
      return 0;
    });
    // Should the work finish, the child exits at once with code 0, so it never goes on to run the
    // parent's tests.
    work();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Proves that the kill happened; a normal exit would mean the case tested no interruption.
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child ran to its end without meeting its copy";
}

// A first start, or a pack install, killed at its first and at a middle copy of pack media: after
// the restart no card names a file cut short, and once the start (or the install) runs again
// every card of the pack is there and plays its whole sound, the pack's bytes.
TEST_F(PackStartup, KilledAtACopyEveryCardEndsWhole) {
  // Replaces the fixture's one-card index and starter pack with two packs of five cards each.
  qb::testing::write_file(packs / "index.json",
                          "[" + write_pack(packs, "starter", 5) + "," + write_pack(packs, "more", 5) + "]");
  // Compares the file each stored card names with the pack's own file, which is found by card id
  // because the store may name its copy differently.
  auto whole = [&](const store::Store& s) {
    for (const auto& item : store::store_get_items(s)) {
      SCOPED_TRACE(item.id);
      EXPECT_TRUE(files::same_contents(s.media_dir() / item.sound->file, packs / "media" / (item.id + ".wav")));
    }
  };
  struct Case {
    const char* name;
    bool first_start;
    int copy;
  };
  // With five sounds per pack, copy 1 dies before any is complete, and copy 3 dies with two behind
  // it.
  for (const Case& c : {Case{"first start, first copy", true, 1}, Case{"first start, middle copy", true, 3},
                        Case{"install, first copy", false, 1}, Case{"install, middle copy", false, 3}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data);
    // Install cases seed the starter pack here, in the parent, so the copies counted in the child
    // belong to "more" alone.
    if (!c.first_start) prepare_packs_at_startup(*open(), packs);
    const std::string pack = c.first_start ? "starter" : "more";
    run_killed_at_copy(c.copy, [&] {
      // The child opens its own store after the fork; the parent holds none open at that point.
      auto s = open();
      if (c.first_start) prepare_packs_at_startup(*s, packs);
      else (void)import::install_pack_items(*s, packs, pack, std::nullopt);
    });
    auto s = open();
    // Checked before anything is repeated: cards may be absent after the kill, but any that exist
    // must already play whole sounds.
    whole(*s);
    if (c.first_start) prepare_packs_at_startup(*s, packs);
    else ASSERT_TRUE(import::install_pack_items(*s, packs, pack, std::nullopt));
    whole(*s);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(store::store_get_item(*s, "pack-" + pack + "-" + std::to_string(i))) << i;
    // Nothing by this name may remain in the data folder once the work has completed.
    EXPECT_FALSE(fs::exists(data / "starter-seeding"));
  }
}

// The packs the build lays out beside the executable keep the promises the program relies on.
TEST(BuiltPacks, StarterPackIsComplete) {
  fs::path dir = QB_BUILT_PACKS;
  auto index = import::read_pack_index(dir);
  ASSERT_TRUE(index) << index.error().display();
  ASSERT_FALSE(index->empty());
  for (const auto& info : *index) {
    auto cards = import::read_pack(dir, info.id);
    ASSERT_TRUE(cards) << cards.error().display();
    // Stops the test on a mismatch, because the loop below uses one index for both lists; cards
    // and index entries must also be in the same order.
    ASSERT_EQ(cards->size(), info.memes.size());
    for (std::size_t i = 0; i < cards->size(); ++i) {
      const Item& c = (*cards)[i];
      EXPECT_EQ(c.id, info.memes[i].item_id);
      EXPECT_TRUE(c.id.starts_with("pack-")) << c.id;
      for (const auto& name : store::media_names_of(c)) EXPECT_TRUE(fs::is_regular_file(dir / "media" / name)) << name;
      ASSERT_TRUE(c.license);
      EXPECT_EQ(c.license->license, "own");
    }
  }
}

}  // namespace
}  // namespace qb::shell
