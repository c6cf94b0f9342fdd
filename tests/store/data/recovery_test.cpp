// A damaged library.json is set aside whole; the cards whose records are still whole in the kept
// copy come back only when the streamer asks, with their ids, by the open's own reading rules.

#include "fixture.hpp"
#include "store/item/item_json.hpp"

namespace qb::store::testing {
namespace {

class RecoveryTest : public StoreTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(open());
    cards = {card("a", "a.mp3"), card("b", "", "b.png"), card("c", "c.mp3")};
    text = write_library_json_pretty(cards);
    // Where each card's record ends in the file: a cut at or after it keeps the card whole.
    for (const auto& c : cards) ends.push_back(text.find("\n  }", text.find("\"" + c.id + "\"")) + 4);
  }
  std::size_t whole_at(std::size_t length) const {
    std::size_t n = 0;
    while (n < ends.size() && ends[n] <= length) ++n;
    return n;
  }
  std::vector<Item> cards;
  std::string text;
  std::vector<std::size_t> ends;
};

// The open tells how many cards the kept copy still holds, for every length the file can be cut
// to, and writes nothing; asked, the store brings back exactly those, once.
TEST_F(RecoveryTest, TheLibraryCutAtEveryLength) {
  for (std::size_t length = 0; length < text.size(); ++length) {
    SCOPED_TRACE("cut to " + std::to_string(length));
    fs::remove(file("library.json"));
    put("library.json", text.substr(0, length));
    auto store = open();
    ASSERT_TRUE(store);
    ASSERT_EQ(store->opened().set_aside.size(), 1u);
    const auto& kept = store->opened().set_aside[0];
    ASSERT_EQ(kept.whole_cards, whole_at(length));
    ASSERT_FALSE(exists("library.json"));
    const fs::path kept_copy = kept.kept;
    // Bringing them back writes the library: at a spread of lengths, and at each card's end.
    if (length % 53 != 0 && std::find(ends.begin(), ends.end(), length) == ends.end()) {
      fs::remove(kept_copy);
      continue;
    }
    auto back = store_bring_back_kept_cards(*store);
    ASSERT_TRUE(back) << back.error().display();
    const std::vector<Item> want(cards.begin(), cards.begin() + static_cast<std::ptrdiff_t>(whole_at(length)));
    EXPECT_EQ(*back, want);
    EXPECT_EQ(store_get_items(*store), want);
    EXPECT_EQ(exists("library.json"), !want.empty());
    EXPECT_TRUE(store_bring_back_kept_cards(*store)->empty());
    fs::remove(kept_copy);
  }
}

// Cards added since the start stay first and keep their place; a kept card whose id the
// library holds stays out; an older trigger key is read as the open reads it.
TEST_F(RecoveryTest, BroughtBackBesideTheCardsOfThisRun) {
  put("library.json",
      R"([{"id":"a","name":"A","triggers":[{"type":"chatCommand","command":"!a","modOnly":true}]},{"id":"b","name":"B"},{"id":"c")");
  auto store = open();
  ASSERT_TRUE(store);
  EXPECT_EQ(store->opened().set_aside[0].whole_cards, 2u);
  ASSERT_TRUE(store_save_item(*store, card("b")));
  ASSERT_TRUE(store_save_item(*store, card("new")));
  auto back = store_bring_back_kept_cards(*store);
  ASSERT_TRUE(back);
  EXPECT_EQ(ids_of(*back), (std::vector<std::string>{"a"}));
  EXPECT_EQ(ids_of(store_get_items(*store)), (std::vector<std::string>{"b", "new", "a"}));
  auto a = store_get_item(*store, "a");
  const auto& trigger = std::get<trigger::ChatCommand>(a->triggers.at(0));
  EXPECT_EQ(trigger.roles, (std::vector<Role>{Role::Mod}));
}

TEST_F(RecoveryTest, NothingKeptNothingToBringBack) {
  auto store = open();
  EXPECT_EQ(store_bring_back_kept_cards(*store).error().display(), "no damaged library was kept");
}

}  // namespace
}  // namespace qb::store::testing
