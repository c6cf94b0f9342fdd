// Delete batches, undo, the delayed purge, trash.json and the media-name guard.

#include <limits>
#include <thread>

#include "fixture.hpp"
#include "log/log.hpp"

namespace qb::store::testing {
namespace {

using Ids = std::vector<std::string>;

// Checks that deleted cards form a batch that can be undone, and that their media stays on disk
// until a purge drops that batch. Cards go in through the store's own save while media files are
// written straight to disk, so a test can compare what the store holds with what lies in the data
// folder. Purges take the current time as an argument, which lets a test expire one batch and
// spare another without waiting. The last two tests run threads against one store.
class TrashTest : public StoreTest {
 protected:
  void SetUp() override {
    store = open();
    ASSERT_TRUE(store);
  }
  // A failed ASSERT here leaves this helper, not the calling test, which is marked failed but goes
  // on with fewer cards.
  void seed(const std::vector<Item>& items) {
    for (const auto& i : items) ASSERT_TRUE(store_save_item(*store, i));
  }
  void seed_ids(std::initializer_list<const char*> ids) {
    for (auto id : ids) seed({card(id)});
  }
  void media_files(std::initializer_list<const char*> names) {
    for (auto n : names) put(std::string("media/") + n, n);
  }
  bool has_media(const std::string& name) const { return fs::exists(media() / name); }
  // Uses EXPECT because the ASSERT macros need a void function. On failure it returns an empty
  // string and the caller runs on with that.
  std::string delete_ids(const Ids& ids) {
    auto r = store_delete_items(*store, ids);
    EXPECT_TRUE(r && r->batch);
    return r && r->batch ? *r->batch : std::string();
  }
  Ids library() const { return ids_of(store_get_items(*store)); }
  std::shared_ptr<Store> store;
};

TEST_F(TrashTest, UndoPutsCardsBackAtTheirPositions) {
  seed_ids({"a", "b", "c", "d"});
  // The ids are out of order and one is unknown. The unknown one is skipped, and the removed cards
  // come back in library order with positions counted before anything was taken out: d reports 3,
  // not the 2 it would have once b is gone.
  auto r = store_delete_items(*store, {"d", "b", "zzz"});
  ASSERT_TRUE(r && r->batch);
  ASSERT_EQ(r->removed.size(), 2u);
  EXPECT_EQ(r->removed[0].position, 1u);
  EXPECT_EQ(r->removed[0].item.id, "b");
  EXPECT_EQ(r->removed[1].position, 3u);
  EXPECT_EQ(library(), (Ids{"a", "c"}));
  EXPECT_EQ(ids_of(store_get_items(*open())), (Ids{"a", "c"}));

  // The library is now a, c, e. Putting b back at 1 gives a, b, c, e, and then d at 3 gives a, b,
  // c, d, e, so the newer card ends up last.
  seed_ids({"e"});
  auto back = store_restore_items(*store, *r->batch);
  ASSERT_TRUE(back);
  EXPECT_EQ(ids_of(back->items), (Ids{"b", "d"}));
  EXPECT_EQ(back->skipped, 0u);
  EXPECT_EQ(library(), (Ids{"a", "b", "c", "d", "e"}));

  auto again = store_restore_items(*store, *r->batch);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(), "UNDO_EXPIRED: nothing to restore");
}

TEST_F(TrashTest, PositionBeyondTheEndGoesLast) {
  seed_ids({"a", "b", "c", "d"});
  // d is recorded at position 3, but once a is deleted too, just b and c remain. Position 3 lies
  // past their end, so the restore appends d.
  auto first = delete_ids({"d"});
  delete_ids({"a"});
  ASSERT_TRUE(store_restore_items(*store, first));
  EXPECT_EQ(library(), (Ids{"b", "c", "d"}));
}

TEST_F(TrashTest, NothingMatchingMakesNoBatchAndWritesNothing) {
  seed_ids({"a"});
  const auto v = store->library_version();
  const auto before = get("library.json");
  for (const Ids& ids : {Ids{}, Ids{"x"}}) {
    auto r = store_delete_items(*store, ids);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->batch);
    EXPECT_TRUE(r->removed.empty());
  }
  EXPECT_EQ(store->library_version(), v);
  EXPECT_EQ(get("library.json"), before);
  EXPECT_FALSE(exists("trash.json"));
}

TEST_F(TrashTest, TrashFileListsOnlyNamesNoCardUses) {
  // solo.mp3 belongs to no card and is absent from trash.json, so the list comes from deleted
  // cards rather than from a scan of the folder.
  media_files({"shared.mp3", "own.png", "solo.mp3"});
  seed({card("keep", "shared.mp3"), card("gone", "shared.mp3", "own.png"), card("other", "shared.mp3")});
  delete_ids({"gone"});
  EXPECT_EQ(get("trash.json"), "[\n  \"own.png\"\n]");

  delete_ids({"other"});  // shared.mp3 is still used by "keep"
  EXPECT_EQ(get("trash.json"), "[\n  \"own.png\"\n]");

  fs::remove_all(data());
  store = open();
  seed({card("a", "x.mp3"), card("b", "x.mp3")});
  delete_ids({"a"});
  EXPECT_FALSE(exists("trash.json"));
}

TEST_F(TrashTest, PurgeDeletesOnlyMediaNoOneCanBringBack) {
  media_files({"a.mp3", "a.png", "shared.mp3", "lib.mp3", "b.mp3"});
  // shared.mp3 is used by c and d, which go into different batches, and lib.mp3 by c and the
  // surviving e. These are two ways a file of an expired batch can still be needed.
  seed({card("a", "a.mp3", "a.png"), card("b", "b.mp3"), card("c", "shared.mp3", "lib.mp3"), card("d", "shared.mp3"),
        card("e", "lib.mp3")});
  const auto t0 = clock.wall_ms();
  auto first = delete_ids({"a", "c"});
  clock.set_wall_ms(t0 + 5000);
  // At t0 + 16000 this batch is 11 s old and the first one 16 s, so a single purge tells them
  // apart.
  auto second = delete_ids({"d", "b"});

  // The first batch's own purge, 16 s after it: only that batch has expired.
  store_purge_expired_trash(*store, t0 + 16000);
  EXPECT_FALSE(has_media("a.mp3"));
  EXPECT_FALSE(has_media("a.png"));
  EXPECT_TRUE(has_media("shared.mp3")) << "held by the pending second batch";
  EXPECT_TRUE(has_media("lib.mp3")) << "used by a library card";
  EXPECT_TRUE(has_media("b.mp3"));
  EXPECT_FALSE(store_restore_items(*store, first));
  EXPECT_EQ(get("trash.json"), "[\n  \"b.mp3\",\n  \"shared.mp3\"\n]");  // library order

  store_purge_expired_trash(*store, t0 + 5000 + 16000);
  EXPECT_FALSE(has_media("shared.mp3"));
  EXPECT_FALSE(has_media("b.mp3"));
  EXPECT_TRUE(has_media("lib.mp3"));
  EXPECT_FALSE(exists("trash.json"));
  EXPECT_EQ(store_restore_items(*store, second).error().message(), "UNDO_EXPIRED: nothing to restore");
}

TEST_F(TrashTest, UndoAfterExpiryWorksUntilAPurgeRuns) {
  seed_ids({"a"});
  const auto t0 = clock.wall_ms();
  auto batch = delete_ids({"a"});
  store_purge_expired_trash(*store, t0 + 14999);  // not yet expired
  // Age alone does not block an undo: what ends it is a purge that drops the batch, and the one
  // above ran at 14.999 s, too early to do so.
  clock.set_wall_ms(t0 + 15500);
  ASSERT_TRUE(store_restore_items(*store, batch));
  EXPECT_EQ(library(), Ids{"a"});
}

// An undo still offered (its toast held under the focus) keeps its batch and media through the
// purge that was due; a batch already gone cannot be kept.
TEST_F(TrashTest, AKeptBatchOutlivesItsFirstPurge) {
  media_files({"a.mp3"});
  seed({card("a", "a.mp3")});
  const auto t0 = clock.wall_ms();
  auto batch = delete_ids({"a"});
  // The keep comes 10 s after the deletion. The purge at 16 s would otherwise drop the batch, but
  // it is just 6 s after the keep.
  clock.set_wall_ms(t0 + 10000);
  ASSERT_TRUE(store_keep_batch(*store, batch));
  store_purge_expired_trash(*store, t0 + 16000);
  EXPECT_TRUE(has_media("a.mp3"));
  clock.set_wall_ms(t0 + 24000);
  ASSERT_TRUE(store_restore_items(*store, batch));
  EXPECT_EQ(library(), Ids{"a"});

  auto again = delete_ids({"a"});
  store_purge_expired_trash(*store, std::numeric_limits<std::int64_t>::max());
  EXPECT_FALSE(store_keep_batch(*store, again));
  EXPECT_FALSE(has_media("a.mp3"));
}

TEST_F(TrashTest, PurgeTaskRunsSixteenSecondsAfterDeletion) {
  media_files({"a.mp3"});
  seed({card("a", "a.mp3")});
  delete_ids({"a"});
  auto handle = trash_purge_task(store, clock);
  clock.advance(std::chrono::seconds(15));
  EXPECT_TRUE(has_media("a.mp3"));
  // The wall clock is set forward separately so that the batch is old enough when the timer fires
  // on the last second.
  clock.set_wall_ms(clock.wall_ms() + 15000);
  clock.advance(std::chrono::seconds(1));
  EXPECT_FALSE(has_media("a.mp3"));
  EXPECT_EQ(clock.pending(), 0u);
}

TEST_F(TrashTest, RestoringOverAnExistingIdKeepsTheLibraryCard) {
  media_files({"old.mp3", "new.mp3", "both.png"});
  seed({card("a", "old.mp3", "both.png")});
  auto batch = delete_ids({"a"});
  seed({card("a", "new.mp3", "both.png")});
  // The id is taken again, so the undo succeeds but restores nothing, and the batched card is
  // given up. Its old.mp3 is deleted at once, without a purge call, while both.png stays because
  // the new card uses it.
  auto r = store_restore_items(*store, batch);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->items.empty());
  ASSERT_EQ(store_get_items(*store).size(), 1u);
  EXPECT_EQ(store_get_item(*store, "a")->sound->file, "new.mp3");
  EXPECT_FALSE(has_media("old.mp3"));
  EXPECT_TRUE(has_media("new.mp3"));
  EXPECT_TRUE(has_media("both.png"));
  EXPECT_FALSE(exists("trash.json"));
}

TEST_F(TrashTest, FailedLibraryWriteWithdrawsTheBatch) {
  media_files({"a.mp3"});
  seed({card("a", "a.mp3"), card("b")});
  const auto v = store->library_version();
  // A non-empty directory at the temp file's path makes the save fail: it cannot be opened for
  // writing as a file, nor removed by a plain delete.
  fs::create_directories(file("library.json.tmp") / "block");
  auto r = store_delete_items(*store, {"a"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "writing " + file("library.json.tmp").string());
  EXPECT_EQ(library(), (Ids{"a", "b"}));
  EXPECT_EQ(store->library_version(), v);
  EXPECT_FALSE(exists("trash.json"));
  store_purge_expired_trash(*store, std::numeric_limits<std::int64_t>::max());
  EXPECT_TRUE(has_media("a.mp3"));
}

TEST_F(TrashTest, FailedRestoreWriteKeepsTheBatchRestorable) {
  seed_ids({"a", "b"});
  auto batch = delete_ids({"a"});
  const auto v = store->library_version();
  fs::create_directories(file("library.json.tmp") / "block");
  auto r = store_restore_items(*store, batch);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "writing " + file("library.json.tmp").string());
  EXPECT_EQ(library(), Ids{"b"});
  EXPECT_EQ(store->library_version(), v);
  // With the obstacle gone the same batch id works. The version ends at v + 1, so the failed
  // attempt did not count as a change.
  fs::remove_all(file("library.json.tmp"));
  ASSERT_TRUE(store_restore_items(*store, batch));
  EXPECT_EQ(library(), (Ids{"a", "b"}));
  EXPECT_EQ(store->library_version(), v + 1);
}

TEST_F(TrashTest, GuardRefusesNamesOutsideTheMediaFolder) {
  put("victim", "v");
  put("media/ok.mp3", "x");
  log::Capture logs;
  for (std::string name : {"", ".x", "../victim", "a/b", "a\\b", "C:x", "/etc/hostname", "\n/\x01"})
    delete_unused_media(*store, {name});
  EXPECT_TRUE(exists("victim"));
  EXPECT_EQ(logs.count(log::Level::warn, "store: refusing to delete media named "), 8u);
  EXPECT_TRUE(logs.contains(log::Level::warn, "refusing to delete media named \"a\\\\b\""));
  // Control characters in a refused name cannot forge log lines.
  EXPECT_TRUE(logs.contains(log::Level::warn, "refusing to delete media named \"\\n/\\u{1}\""));
  delete_unused_media(*store, {"ok.mp3", "never-there.mp3"});
  EXPECT_FALSE(has_media("ok.mp3"));
  EXPECT_EQ(logs.records().size(), 8u);
}

// A replace's trash list save held in its flush keeps no card lookup waiting (a play reads the
// library under the shared lock), and the list it wrote names the file being dropped.
TEST_F(TrashTest, AReleaseInItsFlushKeepsLookupsAnswered) {
  seed({card("a", "old.mp3")});
  for (bool beginning : {true, false}) {
    SCOPED_TRACE(beginning ? "begin" : "end");
    // A name still released keeps trash.json written (not removed) when the other one ends.
    if (!beginning) begin_release(*store, {"other.mp3"});
    HeldSaves held("trash.json");
    std::thread replace([&] {
      if (beginning) begin_release(*store, {"old.mp3"});
      else end_release(*store, {"old.mp3"}, false);
    });
    held.wait_entered(1);
    auto& lock = StoreProbe::lock(*store);
    // A try-lock turns a held lock into a failed check. Calling with_item regardless could hang
    // the test, since the writer cannot go on until held.release() below.
    const bool free = lock.try_lock_shared();
    if (free) lock.unlock_shared();
    EXPECT_TRUE(free) << "the store lock is held across the flush";
    if (free) {
      EXPECT_TRUE(with_item(*store, "a", [](const Item&) {}));
    }
    held.release();
    replace.join();
  }
  EXPECT_EQ(get("trash.json"), "[\n  \"other.mp3\"\n]");
  end_release(*store, {"other.mp3"}, false);
  EXPECT_FALSE(exists("trash.json"));
}

// Replaces against deletions, undos and purges: each changes the batches and trash.json under
// the one writer, so the list on disk always agrees with memory (and the sanitizer build finds
// no race).
TEST_F(TrashTest, ReleasesAgainstDeletesRestoresAndPurges) {
  media_files({"keep.mp3", "x.mp3"});
  seed({card("keep", "keep.mp3"), card("x", "x.mp3")});
  constexpr int kRounds = 150;
  std::thread replacer([&] {
    for (int i = 0; i < kRounds; ++i) {
      begin_release(*store, {"r" + std::to_string(i) + ".mp3"});
      end_release(*store, {"r" + std::to_string(i) + ".mp3"}, i % 2 == 0);
    }
  });
  std::thread deleter([&] {
    for (int i = 0; i < kRounds; ++i) {
      auto batch = store_delete_items(*store, {"x"});
      ASSERT_TRUE(batch && batch->batch);
      // Rounds 2, 5, 8 and so on, 50 of the 150, purge the batch and save x afresh; the others
      // undo. Such a purge can delete x.mp3 from disk, so the final checks look for keep.mp3
      // alone.
      if (i % 3 == 2) {
        store_purge_expired_trash(*store, std::numeric_limits<std::int64_t>::max());
        ASSERT_TRUE(store_save_item(*store, card("x", "x.mp3")));
      } else {
        ASSERT_TRUE(store_restore_items(*store, *batch->batch));
      }
    }
  });
  replacer.join();
  deleter.join();
  EXPECT_EQ(library(), (Ids{"keep", "x"}));
  EXPECT_FALSE(exists("trash.json"));
  EXPECT_FALSE(exists("trash.json.tmp"));
  EXPECT_TRUE(has_media("keep.mp3"));
}

}  // namespace
}  // namespace qb::store::testing
