// Saving, reading and reordering cards, and the played pack card ids.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <regex>
#include <thread>

#include "fixture.hpp"
#include "store/data/files.hpp"
#include "store/item/item_json.hpp"

namespace qb::store::testing {
namespace {

class LibraryTest : public StoreTest {
 protected:
  void SetUp() override {
    store = open();
    ASSERT_TRUE(store);
  }
  void seed(std::initializer_list<const char*> ids) {
    for (auto id : ids) ASSERT_TRUE(store_save_item(*store, card(id)));
  }
  std::shared_ptr<Store> store;
};

TEST_F(LibraryTest, NewCardsGetIdsCreationTimeAndTrimmedNames) {
  Item draft;
  draft.name =
      " \xE3\x80\x80"
      " Air  horn \t";
  auto a = store_save_item(*store, draft);
  auto b = store_save_item(*store, draft);
  ASSERT_TRUE(a && b);
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  EXPECT_TRUE(std::regex_match(a->id, uuid));
  EXPECT_NE(a->id, b->id);
  EXPECT_EQ(a->name, "Air  horn");
  EXPECT_EQ(a->created_at, 1'700'000'000'000);
  EXPECT_EQ(ids_of(store_get_items(*store)), (std::vector<std::string>{a->id, b->id}));
  EXPECT_EQ(store_get_item(*store, a->id), *a);
  EXPECT_FALSE(store_get_item(*store, "nope"));

  Item blank;
  blank.name = "   ";
  blank.created_at = 5;
  auto c = store_save_item(*store, blank);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->name, "");
  EXPECT_EQ(c->created_at, 5);

  // Written to library.json in library order, readable by the next start.
  auto reopened = open();
  EXPECT_EQ(store_get_items(*reopened), store_get_items(*store));
}

// A name longer than the editor's field is refused, the library untouched; a sound's volume and
// gain outside their ranges are saved held to them.
TEST_F(LibraryTest, NamesAreBoundedAndSoundLevelsHeldToTheirRanges) {
  seed({"a"});
  const auto v = store->library_version();
  Item named = card("long");
  named.name = std::string(kMaxCardNameChars, 'n');
  EXPECT_TRUE(store_save_item(*store, named));
  named.name = std::string(kMaxCardNameChars - 1, 'n') + "\xC3\xA9";  // as many characters, more bytes
  EXPECT_TRUE(store_save_item(*store, named));
  Item huge = card("huge");
  huge.name = std::string(5u << 20, 'x');
  auto refused = store_save_item(*store, huge);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "card name is longer than 500 characters");
  EXPECT_FALSE(store_get_item(*store, "huge"));
  EXPECT_EQ(store->library_version(), v + 2);

  Item loud = card("loud");
  loud.sound = SoundSpec{};
  loud.sound->file = "x.wav";
  loud.sound->volume = -1e30f;
  loud.sound->gain_db = 1e30f;
  ASSERT_TRUE(store_save_item(*store, loud));
  const auto reopened = store_get_item(*open(), "loud");
  ASSERT_TRUE(reopened && reopened->sound);
  EXPECT_EQ(reopened->sound->volume, 0.0f);
  EXPECT_EQ(reopened->sound->gain_db, 12.0f);
}

TEST_F(LibraryTest, SavingAnExistingIdReplacesInPlace) {
  seed({"a", "b", "c"});
  Item edit = card("b");
  edit.name = "bee";
  edit.created_at = 0;
  auto saved = store_save_item(*store, edit);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->created_at, 1'700'000'000'000);
  auto items = store_get_items(*store);
  EXPECT_EQ(ids_of(items), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(items[1].name, "bee");
}

// An editor opened before the start measured the card's sound sends it back with length 0 and no
// gain: the measured length and gain stay, on disk too, while the edit itself is saved. A card
// sent with another sound, or with a length of its own, is saved as sent.
TEST_F(LibraryTest, AnEditSentWithoutTheMeasuredLengthKeepsTheMeasuredSound) {
  Item as_opened = card("horn", "horn.wav");
  ASSERT_TRUE(store_save_item(*store, as_opened));
  struct Case {
    const char* what;
    std::string file;
    std::uint32_t sent_ms;
    std::uint32_t want_ms;
    float want_db;
  };
  const Case cases[] = {
      {"the same sound, unmeasured in the editor", "horn.wav", 0, 2400, -13.5f},
      {"the same sound with its length", "horn.wav", 2300, 2300, 0.0f},
      {"another sound, unmeasured", "bell.wav", 0, 0, 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Measured since the editor opened it.
    ASSERT_TRUE(store->modify_items({"horn"}, [](Item& now) {
      now.sound->file = "horn.wav";
      now.sound->duration_ms = 2400;
      now.sound->gain_db = -13.5f;
      return true;
    }));
    Item edit = as_opened;
    edit.name = "Air horn";
    edit.sound->file = c.file;
    edit.sound->duration_ms = c.sent_ms;
    auto saved = store_save_item(*store, edit);
    ASSERT_TRUE(saved);
    for (const Item& got : {*saved, *store_get_item(*store, "horn"), *store_get_item(*open(), "horn")}) {
      EXPECT_EQ(got.name, "Air horn");
      EXPECT_EQ(got.sound->file, c.file);
      EXPECT_EQ(got.sound->duration_ms, c.want_ms);
      EXPECT_FLOAT_EQ(got.sound->gain_db, c.want_db);
    }
  }
}

TEST_F(LibraryTest, FailedWriteLeavesLibraryAndWatchAlone) {
  seed({"a"});
  const auto v = store->library_version();
  fs::remove_all(data());
  Item edit = card("a");
  edit.name = "changed";
  auto r = store_save_item(*store, edit);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "writing " + file("library.json.tmp").string());
  EXPECT_EQ(store_get_item(*store, "a")->name, "a");
  EXPECT_FALSE(store_save_item(*store, card("new")));
  EXPECT_FALSE(store_get_item(*store, "new"));
  EXPECT_EQ(store->library_version(), v);
}

TEST_F(LibraryTest, ReorderPutsListedCardsFirst) {
  struct Case {
    std::vector<std::string> library, ids, expect;
  };
  const Case cases[] = {
      {{"a", "b", "c", "d"}, {"c", "a"}, {"c", "a", "b", "d"}},
      {{"a", "b", "c"}, {"b", "x", "b", "a"}, {"b", "a", "c"}},
      {{"a", "b", "c"}, {}, {"a", "b", "c"}},
      {{"a", "b", "c"}, {"a", "b", "c"}, {"a", "b", "c"}},
  };
  for (const auto& c : cases) {
    fs::remove_all(data());
    store = open();
    for (const auto& id : c.library) ASSERT_TRUE(store_save_item(*store, card(id)));
    const auto v = store->library_version();
    const auto file_before = get("library.json");
    auto r = store_reorder_items(*store, c.ids);
    ASSERT_TRUE(r);
    EXPECT_EQ(ids_of(*r), c.expect);
    EXPECT_EQ(ids_of(store_get_items(*store)), c.expect);
    const bool changed = c.expect != c.library;
    EXPECT_EQ(store->library_version(), v + (changed ? 1 : 0));
    if (!changed) {
      EXPECT_EQ(get("library.json"), file_before);
    }
  }
}

// A card is found by its id after every kind of library change, never a neighbour that moved
// into its place.
TEST_F(LibraryTest, LookupByIdFollowsEveryChange) {
  seed({"a", "b", "c", "d"});
  auto expect_found = [&](std::initializer_list<const char*> present, std::initializer_list<const char*> gone) {
    for (auto id : present) {
      auto got = store_get_item(*store, id);
      ASSERT_TRUE(got) << id;
      EXPECT_EQ(got->id, id);
    }
    for (auto id : gone) EXPECT_FALSE(store_get_item(*store, id)) << id;
  };
  ASSERT_TRUE(store_reorder_items(*store, {"d", "c"}));
  expect_found({"a", "b", "c", "d"}, {});
  auto deleted = store_delete_items(*store, {"c", "a"});
  ASSERT_TRUE(deleted && deleted->batch);
  expect_found({"b", "d"}, {"a", "c"});
  ASSERT_TRUE(store_save_item(*store, card("e")));
  expect_found({"b", "d", "e"}, {"a", "c"});
  ASSERT_TRUE(store_restore_items(*store, *deleted->batch));
  expect_found({"a", "b", "c", "d", "e"}, {});
  EXPECT_EQ(store_get_item(*open(), "c")->id, "c");  // and after the next start
}

// The index holds positions only: it must find every card as it grows card by card, and of two
// cards with one id in the file, the first.
TEST_F(LibraryTest, LookupByIdAsTheLibraryGrowsAndWithARepeatedId) {
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(store_save_item(*store, card("id-" + std::to_string(i))));
    for (int k = 0; k <= i; ++k) ASSERT_TRUE(store_get_item(*store, "id-" + std::to_string(k))) << i << " " << k;
    EXPECT_FALSE(store_get_item(*store, "id-" + std::to_string(i + 1))) << i;
  }
  put("library.json", R"([{"id":"x","name":"first"},{"id":"y"},{"id":"x","name":"second"}])");
  auto reopened = open();
  ASSERT_TRUE(reopened);
  EXPECT_EQ(store_get_item(*reopened, "x")->name, "first");
  ASSERT_TRUE(store_save_item(*reopened, card("x")));
  const auto cards = store_get_items(*reopened);
  ASSERT_EQ(cards.size(), 3u);
  EXPECT_EQ(cards[0].name, "x");
  EXPECT_EQ(cards[2].name, "second");
}

// A save takes the unchanged cards' text from the file it last wrote; whatever the change, the
// file holds the bytes that writing the whole list gives.
TEST_F(LibraryTest, EverySaveWritesTheBytesOfTheWholeList) {
  seed({"a", "b", "c", "d", "e"});
  Item rich = card("r", "r.mp3", "r.gif");
  rich.name = "Ça \"marche\"";
  rich.tags = {"meme"};
  rich.triggers.push_back(trigger::Cheer{100, std::nullopt});
  ASSERT_TRUE(store_save_item(*store, rich));
  auto rename = [&](const char* id, std::string name) {
    Item it = *store_get_item(*store, id);
    it.name = std::move(name);
    return bool(store_save_item(*store, it));
  };
  std::optional<std::string> batch;
  struct Edit {
    const char* what;
    std::function<bool()> run;
  };
  const Edit edits[] = {
      {"change the first card", [&] { return rename("a", "first"); }},
      {"change the last card", [&] { return rename("r", "last"); }},
      {"change a middle card to a longer text", [&] { return rename("c", std::string(300, 'x')); }},
      {"change it back to a shorter one", [&] { return rename("c", "c"); }},
      {"add a card", [&] { return bool(store_save_item(*store, card("f", "f.wav"))); }},
      {"delete the first, a middle and the last card",
       [&] {
         auto d = store_delete_items(*store, {"a", "c", "f"});
         if (d) batch = d->batch;
         return d && batch;
       }},
      {"undo the deletion", [&] { return bool(store_restore_items(*store, *batch)); }},
      {"reorder the last card first", [&] { return bool(store_reorder_items(*store, {"f"})); }},
      {"swap two neighbours",
       [&] {
         return bool(store_reorder_items(*store, {"f", "b", "a"}));
       }},
      {"change after a failed save",
       [&] {
         fs::create_directories(file("library.json.tmp") / "x");
         bool failed = !rename("b", "lost");
         fs::remove_all(file("library.json.tmp"));
         return failed && rename("e", "eee");
       }},
      {"delete every card", [&] { return bool(store_delete_items(*store, item_ids(*store))); }},
      {"add to the empty library", [&] { return bool(store_save_item(*store, card("g"))); }},
  };
  for (const auto& e : edits) {
    ASSERT_TRUE(e.run()) << e.what;
    EXPECT_EQ(get("library.json"), write_library_json_pretty(store_get_items(*store))) << e.what;
  }
}

// A save held in its flush keeps no reader waiting: they see the list from before it, the
// settings save beside it, and a second library save waits its turn; once released, the change
// is published whole.
TEST_F(LibraryTest, ASaveInItsFlushKeepsNoReaderWaiting) {
  seed({"a"});
  const auto version = store->library_version();
  std::optional<Result<Item>> saved;
  {
    HeldSaves held("library.json");
    std::thread saver([&] { saved = store_save_item(*store, card("b")); });
    held.wait_entered(1);
    EXPECT_TRUE(store_get_item(*store, "a"));
    EXPECT_FALSE(store_get_item(*store, "b"));
    EXPECT_EQ(ids_of(store_get_items(*store)), (std::vector<std::string>{"a"}));
    EXPECT_EQ(store->library_version(), version);
    auto settings = modify_settings(*store, [](Settings& s) { s.max_queue = 7; });
    ASSERT_TRUE(settings);
    EXPECT_EQ(store_get_settings(*store).max_queue, 7u);
    held.release();
    saver.join();
  }
  ASSERT_TRUE(saved && *saved);
  EXPECT_EQ(ids_of(store_get_items(*store)), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(store->library_version(), version + 1);
}

// Saves never interleave: a deletion asked for while a save is in its flush works from the list
// that save publishes, so the saved card survives it.
TEST_F(LibraryTest, LibrarySavesTakeTurns) {
  seed({"a"});
  {
    HeldSaves held("library.json");
    std::thread one([&] { EXPECT_TRUE(store_save_item(*store, card("b"))); });
    held.wait_entered(1);
    std::thread two([&] { EXPECT_TRUE(store_delete_items(*store, {"a"})); });
    held.release();
    one.join();
    two.join();
  }
  EXPECT_EQ(ids_of(store_get_items(*store)), (std::vector<std::string>{"b"}));
  EXPECT_EQ(with_item(*store, "b", [](const Item&) {}), true);
}

TEST_F(LibraryTest, PackPlaysAreRecordedOncePerPackId) {
  for (auto id : {"pack", "Pack-x", "x-pack-y", ""}) ASSERT_TRUE(store_record_pack_play(*store, id));
  EXPECT_FALSE(exists("pack-played.json"));
  ASSERT_TRUE(store_record_pack_play(*store, "pack-a"));
  EXPECT_EQ(get("pack-played.json"), "[\n  \"pack-a\"\n]");
  fs::remove(file("pack-played.json"));
  ASSERT_TRUE(store_record_pack_play(*store, "pack-a"));
  EXPECT_FALSE(exists("pack-played.json"));
  EXPECT_EQ(store_copy_played_pack_ids(*store), IdSet{"pack-a"});

  // A failed write keeps the id; the next successful write stores it with the new one.
  fs::create_directories(file("pack-played.json.tmp") / "x");
  EXPECT_FALSE(store_record_pack_play(*store, "pack-b"));
  fs::remove_all(file("pack-played.json.tmp"));
  ASSERT_TRUE(store_record_pack_play(*store, "pack-c"));
  EXPECT_EQ(store_copy_played_pack_ids(*open()), (IdSet{"pack-a", "pack-b", "pack-c"}));
}

TEST_F(LibraryTest, BundledPackIdsAreKeptForTheRun) {
  store_set_bundled_pack_ids(*store, {"pack-1", "pack-2"});
  EXPECT_EQ(copy_bundled_pack_ids(*store), (IdSet{"pack-1", "pack-2"}));
}

}  // namespace
}  // namespace qb::store::testing
