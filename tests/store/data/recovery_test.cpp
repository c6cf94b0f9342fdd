// A damaged library.json is set aside; every card whose record still reads in the kept copy is
// offered, at this start and every later one, until the streamer brings them back (ids kept) or
// declines; a kill during the bring-back loses nothing and duplicates nothing.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "fixture.hpp"
#include "store/data/file_text.hpp"
#include "store/item/item_json.hpp"

namespace qb::store::testing {
namespace {

class RecoveryTest : public StoreTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(open());
    cards = {card("a", "a.mp3"), card("b", "", "b.png"), card("c", "c.mp3"), card("d", "d.mp3")};
    cards[1].tags = {"x", "y"};
    text = write_library_json_pretty(cards);
    // Where each card's record lies in the file, its opening and closing lines included.
    for (const auto& c : cards) {
      const std::size_t open = text.rfind("\n  {", text.find("\"" + c.id + "\"")) + 1;
      spans.emplace_back(open, text.find("\n  }", open) + 4);
    }
  }
  // The cards a damage at [from, to) of the file leaves whole: those whose record and the line
  // breaks around it it does not touch.
  std::vector<Item> untouched(std::size_t from, std::size_t to) const {
    std::vector<Item> out;
    for (std::size_t i = 0; i < cards.size(); ++i)
      if (to < spans[i].first || from >= spans[i].second) out.push_back(cards[i]);
    return out;
  }
  const SetAsideFile* library_entry(const Store& store) const {
    for (const auto& m : store.opened().set_aside)
      if (m.file.filename() == "library.json") return &m;
    return nullptr;
  }
  // Every whole card of `want` is on the board of `store`, unchanged.
  static void holds_all(const Store& store, const std::vector<Item>& want) {
    for (const auto& c : want) {
      auto now = store_get_item(store, c.id);
      ASSERT_TRUE(now) << c.id;
      EXPECT_EQ(*now, c);
    }
  }
  void reset_folder() {
    fs::remove_all(data());
    ASSERT_TRUE(open());
  }

  std::vector<Item> cards;
  std::string text;
  std::vector<std::pair<std::size_t, std::size_t>> spans;
};

// Each byte of a small library damaged in turn: every card the damage does not touch is on the
// board or offered, the count told is the count brought back, the offer comes again after a
// restart, and ends once they are back.
// QUIBBET_DURABILITY_FULL=1 (tools/durability) tries three damaging bytes at each place instead of one.
TEST_F(RecoveryTest, DamageAtEveryByteOffersEveryOtherCardUntilBroughtBack) {
  const bool full = std::getenv("QUIBBET_DURABILITY_FULL") != nullptr;
  const std::string bytes = full ? std::string("\x01}\"x") : std::string("x");
  std::size_t offered = 0, loaded = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    for (char bad : bytes) {
      if (text[at] == bad) continue;
      SCOPED_TRACE("byte " + std::to_string(at) + " set to " + std::to_string(int(bad)));
      fs::remove_all(data());
      std::string damaged = text;
      damaged[at] = bad;
      put("library.json", damaged);
      const std::vector<Item> whole = untouched(at, at + 1);
      auto first = open();
      ASSERT_TRUE(first);
      const SetAsideFile* entry = library_entry(*first);
      if (!entry) {
        ++loaded;
        holds_all(*first, whole);
        continue;
      }
      ++offered;
      ASSERT_FALSE(entry->earlier);
      const std::size_t told = entry->whole_cards;
      EXPECT_GE(told, whole.size());
      // No card goes untold: each is offered or counted as unreadable (a damaged opening line too).
      EXPECT_GE(told + entry->unreadable_cards, cards.size());
      if (!full && at % 16 != 0) {
        // The restart, bring-back and the start after at a spread of places (all of them in full).
        auto back = store_bring_back_kept_cards(*first);
        ASSERT_EQ(told == 0, !back);
        if (back) {
          EXPECT_EQ(back->items.size(), told);
        }
        holds_all(*first, whole);
        continue;
      }
      first.reset();
      // The next start offers the same cards again.
      auto second = open();
      entry = library_entry(*second);
      if (told == 0) {
        EXPECT_EQ(entry, nullptr);
        continue;
      }
      ASSERT_NE(entry, nullptr);
      EXPECT_TRUE(entry->earlier);
      EXPECT_EQ(entry->whole_cards, told);
      auto back = store_bring_back_kept_cards(*second);
      ASSERT_TRUE(back) << back.error().display();
      EXPECT_EQ(back->items.size(), told);
      holds_all(*second, whole);
      second.reset();
      auto third = open();
      EXPECT_EQ(library_entry(*third), nullptr);
      holds_all(*third, whole);
    }
  }
  // Both paths ran: damage the readers take in their stride (inside a string) and damage that
  // sets the file aside.
  EXPECT_GT(offered, 0u);
  EXPECT_GT(loaded, 0u);
  std::printf("damaged starts: %zu set aside and offered, %zu read whole\n", offered, loaded);
}

// The file cut at every length: the cards before the cut come back, once.
TEST_F(RecoveryTest, TheLibraryCutAtEveryLength) {
  const std::size_t step = std::getenv("QUIBBET_DURABILITY_FULL") ? 1 : 7;
  std::size_t cuts = 0, brought = 0;
  for (std::size_t length = 0; length < text.size(); length += step, ++cuts) {
    SCOPED_TRACE("cut to " + std::to_string(length));
    reset_folder();
    put("library.json", text.substr(0, length));
    auto store = open();
    ASSERT_TRUE(store);
    const SetAsideFile* entry = library_entry(*store);
    ASSERT_NE(entry, nullptr);
    const std::vector<Item> whole = untouched(length, text.size());
    EXPECT_EQ(entry->whole_cards, whole.size());
    if (whole.empty()) {
      EXPECT_EQ(store_bring_back_kept_cards(*store).error().display(), "no damaged library was kept");
      continue;
    }
    auto back = store_bring_back_kept_cards(*store);
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(back->items, whole);
    EXPECT_EQ(store_get_items(*store), whole);
    EXPECT_TRUE(store_bring_back_kept_cards(*store)->items.empty());
    ++brought;
  }
  std::printf("cuts: %zu, bring-backs: %zu\n", cuts, brought);
}

// A library cut short holds no trace of the cards past the cut but their media: those no card
// names are counted and, when asked, come back as cards, a pack card's files as that pack card,
// a picture and a video as cards of their own; a sound a kept card names, the stage's picture and
// another file are left out. The offer outlives the decision on the kept library and a restart,
// and each file comes back once.
TEST_F(RecoveryTest, TheMediaOfCardsPastACutStayOfferedUntilAdded) {
  std::vector<Item> past_cut;
  for (const char* id : {"s1", "s2", "s3", "s4", "s5", "s6"})
    past_cut.push_back(card(id, std::string(id) + "-0a1b2c3d.mp3"));
  const Item pack_a = card("pack-a", "pa.mp3", "pa.png"), pack_b = card("pack-b", "pb.mp3");
  past_cut.insert(past_cut.begin() + 3, {pack_a, pack_b});
  for (const auto& c : past_cut)
    for (const auto& f : media_names_of(c)) put("media/" + f, "media");
  for (const char* other : {"still-0a1b2c3d.png", "clip-0a1b2c3d.webm", "notes.txt", "stage-background-ab.jpg"})
    put(std::string("media/") + other, "media");
  std::string a, b;
  write_item_json(pack_a, a);
  write_item_json(pack_b, b);
  const std::string defaults = "{\"pack-a\":" + a + ",\"pack-b\":" + b + "}";
  const std::string full = write_library_json_pretty(past_cut);
  // Cut inside the third card's record.
  const std::string cut = full.substr(0, full.find(R"("s3")") + 2);
  // Four sounds, two pack cards, a picture and a video.
  const std::size_t offered = 8;
  for (const bool bring_back : {true, false}) {
    SCOPED_TRACE(bring_back ? "brought back" : "declined");
    reset_folder();
    for (const auto& c : past_cut)
      for (const auto& f : media_names_of(c)) put("media/" + f, "media");
    for (const char* other : {"still-0a1b2c3d.png", "clip-0a1b2c3d.webm", "notes.txt", "stage-background-ab.jpg"})
      put(std::string("media/") + other, "media");
    put("pack-defaults.json", defaults);
    put("library.json", cut);
    {
      auto store = open();
      const SetAsideFile* entry = library_entry(*store);
      ASSERT_NE(entry, nullptr);
      EXPECT_EQ(entry->whole_cards, 2u);
      EXPECT_EQ(entry->orphan_cards, offered);
      if (bring_back) ASSERT_TRUE(store_bring_back_kept_cards(*store));
      else ASSERT_TRUE(store_decline_kept_cards(*store));
    }
    auto store = open();
    const SetAsideFile* entry = library_entry(*store);
    ASSERT_NE(entry, nullptr) << "the line stands after the decision and a restart";
    EXPECT_EQ(entry->whole_cards, 0u);
    EXPECT_EQ(entry->orphan_cards, offered);
    auto added = store_add_orphan_sounds(*store);
    ASSERT_TRUE(added) << added.error().display();
    EXPECT_EQ(added->size(), offered);
    EXPECT_TRUE(store_add_orphan_sounds(*store)->empty()) << "each file is added once";
    auto pack = store_get_item(*store, "pack-a");
    ASSERT_TRUE(pack) << "a pack card comes back as the pack's card";
    EXPECT_EQ(media_names_of(*pack), media_names_of(pack_a));
    ASSERT_TRUE(store_get_item(*store, "pack-b"));
    store.reset();
    store = open();
    entry = library_entry(*store);
    EXPECT_TRUE(entry == nullptr || entry->orphan_cards == 0) << "nothing is offered once added";
    // Every file plays from one card on the board after a restart, and nothing else was made.
    std::vector<std::string> on_board;
    for (const auto& c : store_get_items(*store))
      for (auto& f : media_names_of(c)) on_board.push_back(std::move(f));
    std::sort(on_board.begin(), on_board.end());
    std::vector<std::string> want = {"clip-0a1b2c3d.webm", "still-0a1b2c3d.png"};
    // (the declined cards' sounds stay out with them)
    for (const auto& c : past_cut)
      if (bring_back || (c.id != "s1" && c.id != "s2"))
        for (auto& f : media_names_of(c)) want.push_back(std::move(f));
    std::sort(want.begin(), want.end());
    EXPECT_EQ(on_board, want);
  }
}

// Dismissing the line ends it for good, and a list that does not read is set aside and told.
TEST_F(RecoveryTest, TheMediaOfferEndsWhenDismissed) {
  put("media/lost-0a1b2c3d.mp3", "sound");
  put("library.json", "[{\"id\":");
  {
    auto store = open();
    ASSERT_EQ(library_entry(*store)->orphan_cards, 1u);
    ASSERT_TRUE(store_dismiss_orphan_sounds(*store));
    EXPECT_TRUE(store_add_orphan_sounds(*store)->empty());
  }
  auto store = open();
  EXPECT_EQ(library_entry(*store), nullptr);
  store.reset();
  put("library-orphans.json", "[\"lost-0a1b2c3d.mp3\"");
  store = open();
  EXPECT_EQ(library_entry(*store), nullptr);
  ASSERT_EQ(store->opened().set_aside.size(), 1u);
  EXPECT_EQ(store->opened().set_aside[0].file.filename(), "library-orphans.json");
}

// The small mark naming the kept library, cut at every length or with any byte changed: the next
// start still offers every whole card of the kept file.
TEST_F(RecoveryTest, ADamagedMarkStillOffersTheKeptCards) {
  std::string damaged = text;
  damaged[spans[1].first + 10] = '\x01';
  const std::vector<Item> whole = untouched(spans[1].first + 10, spans[1].first + 11);
  reset_folder();
  put("library.json", damaged);
  ASSERT_TRUE(open());
  const std::string mark = get("library-kept.json");
  ASSERT_FALSE(mark.empty());
  std::vector<std::string> variants;
  for (std::size_t length = 0; length < mark.size(); ++length) variants.push_back(mark.substr(0, length));
  for (std::size_t at = 0; at < mark.size(); ++at)
    for (const char c : {'\x00', 'x', '"', '0'}) {
      std::string v = mark;
      if (v[at] == c) continue;
      v[at] = c;
      variants.push_back(v);
    }
  for (const auto& v : variants) {
    SCOPED_TRACE("mark: " + v);
    reset_folder();
    put("library.json", damaged);
    ASSERT_TRUE(open());
    put("library-kept.json", v);
    auto store = open();
    ASSERT_TRUE(store);
    auto back = store_bring_back_kept_cards(*store);
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(back->items, whole);
  }
}

// Two damages within one second of a fixed clock: the second kept file takes a name of its own,
// the first stays as it was, and the offer holds the cards of both.
TEST_F(RecoveryTest, KeptFilesOfOneSecondNeverMeet) {
  reset_folder();
  put("library.json", write_library_json_pretty({cards[0], cards[1]}) + "x");
  ASSERT_TRUE(open());
  put("library.json", write_library_json_pretty({cards[2], cards[3]}) + "x");
  auto store = open();
  ASSERT_NE(library_entry(*store), nullptr);
  EXPECT_EQ(library_entry(*store)->whole_cards, 4u);
  EXPECT_EQ(get("library-kept.json"),
            "[\n  \"library.json.corrupt-1700000000\",\n  \"library.json.corrupt-1700000000-1\"\n]");
  EXPECT_EQ(whole_cards_of(get("library.json.corrupt-1700000000")).cards.size(), 2u);
  auto back = store_bring_back_kept_cards(*store);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->items.size(), 4u);
}

// A declined kept file beside an undecided one: the mark damaged at every byte, cut at every
// length or gone offers the undecided cards only, and the rebuilt mark is written back at once.
TEST_F(RecoveryTest, ADamagedMarkNeverOffersADeclinedFile) {
  reset_folder();
  put("library.json", write_library_json_pretty({cards[0], cards[1]}) + "x");
  ASSERT_TRUE(store_decline_kept_cards(*open()));
  clock.advance(std::chrono::seconds(5));
  put("library.json", write_library_json_pretty({cards[2], cards[3]}) + "x");
  ASSERT_TRUE(open());
  const std::string mark = get("library-kept.json");
  const fs::path saved = tmp.path() / "saved";
  fs::copy(data(), saved, fs::copy_options::recursive);
  std::vector<std::optional<std::string>> variants = {std::nullopt};
  for (std::size_t length = 0; length < mark.size(); ++length) variants.push_back(mark.substr(0, length));
  for (std::size_t at = 0; at < mark.size(); ++at)
    for (const char c : {'\x00', 'x', '"', '0', '1'}) {
      std::string v = mark;
      if (v[at] == c) continue;
      v[at] = c;
      variants.push_back(v);
    }
  for (const auto& v : variants) {
    SCOPED_TRACE("mark: " + v.value_or("(none)"));
    fs::remove_all(data());
    fs::copy(saved, data(), fs::copy_options::recursive);
    if (v) put("library-kept.json", *v);
    else fs::remove(file("library-kept.json"));
    auto store = open();
    ASSERT_TRUE(store);
    EXPECT_EQ(get("library-kept.json"), mark);
    auto back = store_bring_back_kept_cards(*store);
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(ids_of(back->items), (std::vector<std::string>{"c", "d"}));
  }
}

// A run killed inside the bring-back's library save, and one killed before it: the next start
// has every card once, or offers them again.
TEST_F(RecoveryTest, AKillDuringTheBringBackLosesNothingAndDuplicatesNothing) {
  std::string damaged = text;
  damaged[spans[1].first + 10] = '\x01';
  const std::vector<Item> whole = untouched(spans[1].first + 10, spans[1].first + 11);
  for (const bool after_save : {true, false}) {
    SCOPED_TRACE(after_save ? "killed once the library was renamed" : "killed before the library save");
    reset_folder();
    put("library.json", damaged);
    ASSERT_TRUE(open());
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto s = store_open(data(), clock);
      if (!s) _exit(2);
      set_save_flush_hook([after_save](const fs::path& target) {
        if (after_save && target.filename() == "library.json") _exit(9);
      });
      if (!after_save) _exit(9);
      (void)store_bring_back_kept_cards(**s);
      _exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_EQ(WEXITSTATUS(status), 9);
    auto next = open();
    const SetAsideFile* entry = library_entry(*next);
    if (after_save) {
      EXPECT_EQ(entry, nullptr);
      EXPECT_EQ(store_get_items(*next), whole);
    } else {
      ASSERT_NE(entry, nullptr);
      EXPECT_EQ(entry->whole_cards, whole.size());
      ASSERT_TRUE(store_bring_back_kept_cards(*next));
      EXPECT_EQ(store_get_items(*next), whole);
    }
  }
}

// Kept cards whose ids are on the board again: a pack card still at its pack's defaults gives way
// to the streamer's kept version; a card changed since comes back beside the kept one under an id
// of its own; one that is already there stays out. A second start offers nothing more.
TEST_F(RecoveryTest, KeptCardsWhoseIdsAreOnTheBoardAgain) {
  Item pack = card("pack-ding", "ding.mp3");
  Item renamed = pack;
  renamed.name = "My ding";
  renamed.hotkey = "Ctrl+1";
  Item mine = card("mine");
  mine.name = "Mine (kept)";
  Item same = card("same");
  put("library.json", write_library_json_pretty({renamed, mine, same}) + "x");
  auto store = open();
  ASSERT_NE(library_entry(*store), nullptr);
  // What the board holds again: the reinstalled pack card, a card the streamer made anew.
  std::string defaults = "{\"pack-ding\":";
  write_item_json(pack, defaults);
  put("pack-defaults.json", defaults + "}");
  Item reinstalled = pack;
  reinstalled.created_at = 77;
  Item new_mine = card("mine");
  new_mine.name = "Mine (new)";
  ASSERT_TRUE(save_items(*store, {reinstalled, new_mine, same}));
  store.reset();

  store = open();
  const SetAsideFile* entry = library_entry(*store);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->whole_cards, 2u);
  EXPECT_EQ(entry->beside_cards, 1u);
  auto back = store_bring_back_kept_cards(*store);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->beside, 1u);
  const auto board = store_get_items(*store);
  ASSERT_EQ(board.size(), 4u);
  EXPECT_EQ(board[0], renamed);
  EXPECT_EQ(board[1], new_mine);
  EXPECT_EQ(board[3].name, "Mine (kept)");
  EXPECT_NE(board[3].id, "mine");
  store.reset();
  EXPECT_EQ(library_entry(*open()), nullptr);
}

TEST_F(RecoveryTest, DecliningEndsTheOfferAndKeepsTheFile) {
  put("library.json", text.substr(0, spans[2].second));
  auto store = open();
  const fs::path kept = library_entry(*store)->kept;
  ASSERT_TRUE(store_decline_kept_cards(*store));
  EXPECT_TRUE(store_bring_back_kept_cards(*store)->items.empty());
  store.reset();
  store = open();
  EXPECT_EQ(library_entry(*store), nullptr);
  // The kept file stays in the data folder under the name of the decision.
  EXPECT_FALSE(fs::exists(kept));
  const std::string declined = "library.json.declined-" + kept.filename().string().substr(21);
  EXPECT_EQ(get(declined), text.substr(0, spans[2].second));
  EXPECT_EQ(store_bring_back_kept_cards(*store).error().display(), "no damaged library was kept");
}

// A card holding a word this build does not know keeps the library: the card is there, its
// unreadable member held back as written and written back, the cards after it whole.
TEST_F(RecoveryTest, AWordThisBuildDoesNotKnowKeepsTheLibrary) {
  std::string newer = text;
  const std::string image = "\"kind\": \"image\"";
  newer.replace(newer.find(image), image.size(), "\"kind\": \"hologram\"");
  put("library.json", newer);
  auto store = open();
  EXPECT_TRUE(store->opened().set_aside.empty());
  ASSERT_EQ(ids_of(store_get_items(*store)), ids_of(cards));
  EXPECT_FALSE(store_get_item(*store, "b")->visual);
  EXPECT_EQ(store_get_item(*store, "b")->tags, cards[1].tags);
  holds_all(*store, {cards[2], cards[3]});
  // Another card's save writes the held member back as it was.
  ASSERT_TRUE(store_save_item(*store, card("e")));
  EXPECT_NE(get("library.json").find("\"hologram\""), std::string::npos);
  // Once the streamer sets the field, theirs is written.
  Item b = *store_get_item(*store, "b");
  b.visual = cards[1].visual;
  auto saved = store_save_item(*store, b);
  ASSERT_TRUE(saved);
  EXPECT_EQ(get("library.json").find("\"hologram\""), std::string::npos);
  EXPECT_EQ(*store_get_item(*store, "b"), *saved);
  store.reset();
  EXPECT_EQ(*store_get_item(*open(), "b"), *saved);
  EXPECT_EQ(saved->visual, cards[1].visual);
}

// Members a newer version wrote, in a card, its sound and the settings, survive saves made from
// records that never held them (a window's).
TEST_F(RecoveryTest, MembersANewerVersionWroteSurviveSaves) {
  std::string newer = text;
  newer.replace(newer.find("\"name\": \"a\""), 11, "\"name\": \"a\",\n    \"glow\": {\n      \"level\": 3\n    }");
  newer.replace(newer.find("\"file\": \"a.mp3\""), 15, "\"file\": \"a.mp3\",\n      \"pitch\": 1.5");
  put("library.json", newer);
  put("settings.json", R"({"overlayPort": 48000, "remote": {"token": "t", "wake": true}, "theme": "dusk"})");
  auto store = open();
  EXPECT_TRUE(store->opened().set_aside.empty());
  Item a = cards[0];  // as a window sends it: no members of its own
  a.name = "A renamed";
  ASSERT_TRUE(store_save_item(*store, a));
  Settings s;
  s.remote.token = "t";
  s.max_queue = 58;
  ASSERT_TRUE(store_replace_settings(*store, s));
  store.reset();
  const std::string library = get("library.json"), settings = get("settings.json");
  for (const char* kept : {"\"glow\"", "\"level\": 3", "\"pitch\": 1.5"})
    EXPECT_NE(library.find(kept), std::string::npos) << kept;
  for (const char* kept : {"\"theme\": \"dusk\"", "\"wake\": true"})
    EXPECT_NE(settings.find(kept), std::string::npos) << kept;
  auto again = open();
  EXPECT_EQ(store_get_item(*again, "a")->name, "A renamed");
  EXPECT_EQ(store_get_settings(*again).max_queue, 58u);
}

// A start with the library set aside deletes no sound a kept card names: a staged import whose
// card the kept file holds moves into the media folder, the sound an attach was replacing stays,
// and the brought-back cards play.
TEST_F(RecoveryTest, ADamagedLibraryStartDeletesNothingAKeptCardNames) {
  Item imported = card("imp", "imported.mp3");
  Item attached = card("att", "old.mp3");
  std::string damaged = write_library_json_pretty({attached, imported, card("z")});
  damaged[damaged.find("\"z\"")] = '\x01';
  put("library.json", damaged);
  put(".importing/imported.mp3", "staged");
  put(".importing/cut-short.mp3", "part");
  put("media/old.mp3", "old");
  put("media/unrelated.mp3", "x");
  put("trash.json", R"(["old.mp3", "unrelated.mp3"])");
  auto store = open();
  ASSERT_NE(library_entry(*store), nullptr);
  EXPECT_EQ(qb::testing::read_file(media() / "imported.mp3"), "staged");
  EXPECT_TRUE(fs::exists(media() / "old.mp3"));
  EXPECT_FALSE(fs::exists(media() / "unrelated.mp3"));
  EXPECT_FALSE(fs::exists(media() / "cut-short.mp3"));
  // Deleting a card of the board that names a kept card's sound leaves the sound too.
  ASSERT_TRUE(store_save_item(*store, card("other", "old.mp3")));
  ASSERT_TRUE(store_delete_items(*store, {"other"}));
  store_purge_expired_trash(*store, clock.wall_ms() + kUndoMs + 1);
  EXPECT_TRUE(fs::exists(media() / "old.mp3"));
  ASSERT_TRUE(store_bring_back_kept_cards(*store));
  for (const auto& c : store_get_items(*store))
    for (const auto& n : media_names_of(c)) EXPECT_TRUE(fs::exists(media() / n)) << n;
}

}  // namespace
}  // namespace qb::store::testing
