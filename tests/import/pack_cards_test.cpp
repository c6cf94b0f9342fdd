// Installing pack cards, refreshing them from changed packs and finding the untouched ones.
#include <gtest/gtest.h>

#include <thread>

#include "import/pack_cards.hpp"
#include "log/log.hpp"
#include "pack_fixture.hpp"
#include "store/data/store.hpp"

namespace qb::import {
namespace {

using testing::PackTest;
namespace fs = std::filesystem;

// Installs, refreshes and lists pack cards, starting each test with a pack "p" of two cards: one
// with sound and picture, one with sound only. Three states matter: the pack's files, the cards in
// the library, and the defaults that record each card as the pack gave it. Installing writes the
// last two, refreshing compares all three to tell the user's changes from the pack's, and the
// removable list names cards still untouched. The cards a and b are not in the library until
// install() or save() puts them there.
class PackCardsTest : public PackTest {
 protected:
  Item a, b;
  void SetUp() override {
    PackTest::SetUp();
    a = pack_card("pack-a", "a.wav", "a.png");
    b = pack_card("pack-b", "b.wav");
    one_pack("p", {a, b});
  }
  std::vector<std::string> ids(const std::vector<Item>& items) { return store::testing::StoreTest::ids_of(items); }
  // No list means every card of the pack, while an empty list means none. A failed install is
  // reported and then gives an empty list, so the error is not read as a value.
  std::vector<Item> install(const std::optional<std::vector<std::string>>& only = std::nullopt, std::string id = "p") {
    auto r = install_pack_items(*store, packs(), id, only);
    EXPECT_TRUE(r) << r.error().display();
    return r ? *r : std::vector<Item>{};
  }
  Item library_card(const std::string& id) { return *store::store_get_item(*store, id); }
  // A failed ASSERT leaves only this helper, and the calling test goes on.
  void save(Item c) { ASSERT_TRUE(store::store_save_item(*store, std::move(c))); }
};

TEST_F(PackCardsTest, InstallsWhatIsMissing) {
  EXPECT_TRUE(install(std::vector<std::string>{}).empty());
  EXPECT_FALSE(exists("pack-defaults.json"));
  // An id the pack does not have is ignored and does not fail the install.
  EXPECT_EQ(ids(install(std::vector<std::string>{"pack-b", "nope"})), (std::vector<std::string>{"pack-b"}));
  auto rest = install();
  ASSERT_EQ(ids(rest), (std::vector<std::string>{"pack-a"}));
  EXPECT_NE(rest[0].created_at, 0);
  EXPECT_EQ(media_files(), (std::set<std::string>{"a.png", "a.wav", "b.wav"}));
  auto defaults = read_pack_defaults(*store);
  EXPECT_EQ(defaults.size(), 2u);
  EXPECT_EQ(defaults["pack-a"], a);
  EXPECT_TRUE(install().empty());
}

TEST_F(PackCardsTest, InstallKeepsUserCardsAndExistingMedia) {
  // The user already has a card under the pack's id. It is neither replaced nor entered in the
  // defaults, so pack-b is the only card installed.
  Item mine = a;
  mine.name = "mine";
  save(mine);
  save(card("user", "b.wav"));
  // A user's card plays a file of this name with other bytes, so the pack's file must go in under
  // a new name.
  qb::testing::write_file(media() / "b.wav", "user's own bytes");
  EXPECT_EQ(ids(install()), (std::vector<std::string>{"pack-b"}));
  EXPECT_EQ(library_card("pack-a").name, "mine");
  EXPECT_EQ(qb::testing::read_file(media() / "b.wav"), "user's own bytes");
  // The pack card plays the pack's sound, from a copy of its own.
  const std::string own = library_card("pack-b").sound->file;
  EXPECT_NE(own, "b.wav");
  EXPECT_EQ(qb::testing::read_file(media() / own), "pack media");
  EXPECT_FALSE(read_pack_defaults(*store).contains("pack-a"));
}

TEST_F(PackCardsTest, InstallSkipsCardsWithoutTheirMedia) {
  fs::remove(packs() / "media" / "a.png");
  Item hidden = pack_card("pack-h", "x.wav");
  // The card is built with a valid name first and then renamed, so the name is the reason it is
  // skipped. Cards that fail are left out one by one and pack-b still goes in; the malformed pack
  // id below fails the whole call.
  hidden.sound->file = ".h.wav";
  one_pack("p", {a, hidden, b});
  log::Capture logs;
  EXPECT_EQ(ids(install()), (std::vector<std::string>{"pack-b"}));
  EXPECT_TRUE(logs.contains(log::Level::warn, "pack p item \"pack-a\" skipped: copying pack media a.png: "));
  EXPECT_TRUE(logs.contains(log::Level::warn, "pack p item \"pack-h\" skipped: invalid media file name \".h.wav\""));
  EXPECT_EQ(install_pack_items(*store, packs(), "Starter", std::nullopt).error().display(),
            "invalid pack id \"Starter\"");
}

TEST_F(PackCardsTest, ConcurrentInstallsKeepEveryDefaultsEntry) {
  std::vector<Item> many;
  for (int i = 0; i < 20; ++i) many.push_back(pack_card("pack-m" + std::to_string(i), "m.wav"));
  write_cards("q", many);
  std::thread t1([&] { install(std::nullopt, "p"); });
  std::thread t2([&] { install(std::nullopt, "q"); });
  t1.join();
  t2.join();
  // Two cards from p and twenty from q. If both threads read the defaults and wrote them back
  // without waiting for each other, one set of entries would be lost.
  EXPECT_EQ(read_pack_defaults(*store).size(), 22u);
}

TEST_F(PackCardsTest, MergeRules) {
  Item base = a;
  base.emoji = "old";
  base.hotkey = "Ctrl+1";
  base.sound->volume = 0.8f;
  Item pack = a;
  pack.name = "New name";
  pack.emoji = "new";
  pack.hotkey.reset();
  pack.sound->file = "a2.wav";
  pack.sound->volume = 0.9f;

  // base is the card as last installed, pack the card as it is now. A field the user left as in
  // base follows the pack, even to having no hotkey; a changed one stays. So the volume is 0.3,
  // not the pack's 0.9, while the sound file becomes a2.wav.
  Item card = base;
  card.name = "User name";
  card.sound->volume = 0.3f;
  Item merged = merge_pack_card(card, base, pack);
  EXPECT_EQ(merged.name, "User name");
  EXPECT_EQ(merged.emoji, "new");
  EXPECT_FALSE(merged.hotkey);
  EXPECT_EQ(merged.sound->file, "a2.wav");
  EXPECT_FLOAT_EQ(merged.sound->volume, 0.3f);

  card.hotkey = "Ctrl+2";
  // Once the user picks another sound file the whole sound is theirs, and no part of the pack's is
  // merged in.
  card.sound->file = "mine.wav";
  merged = merge_pack_card(card, base, pack);
  EXPECT_EQ(merged.hotkey, "Ctrl+2");
  EXPECT_EQ(merged.sound, card.sound);

  // A visual the pack adds reaches a card that never had one, not one whose user removed it.
  Item bare_base = b, bare_pack = b;
  bare_pack.visual = a.visual;
  EXPECT_EQ(merge_pack_card(b, bare_base, bare_pack).visual, a.visual);
  // Here the base has a visual and the card has none, which shows that the user took it away.
  Item removed = a;
  removed.visual.reset();
  EXPECT_FALSE(merge_pack_card(removed, a, bare_pack).visual);
}

TEST_F(PackCardsTest, RefreshFollowsThePackAndCleansOldMedia) {
  install();
  Item renamed = library_card("pack-b");
  renamed.name = "my b";
  save(renamed);
  // The user's rename is not a change in the pack, so no card counts as refreshed.
  EXPECT_EQ(*refresh_installed_packs(*store, packs()), 0u);

  Item a2 = a, b2 = b;
  a2.name = "A two";
  a2.sound->file = "a2.wav";
  media_in_pack("a2.wav");
  b2.name = "B two";
  b2.emoji = "new";
  one_pack("p", {a2, b2});
  EXPECT_EQ(*refresh_installed_packs(*store, packs()), 2u);
  EXPECT_EQ(library_card("pack-a").name, "A two");
  EXPECT_EQ(library_card("pack-a").sound->file, "a2.wav");
  EXPECT_EQ(library_card("pack-b").name, "my b");
  EXPECT_EQ(library_card("pack-b").emoji, "new");
  // No card names a.wav after the refresh, so it is removed from the media folder.
  EXPECT_FALSE(fs::exists(media() / "a.wav"));
  EXPECT_TRUE(fs::exists(media() / "a2.wav"));
  // The defaults move on with the card, so the next refresh measures the user's changes from the
  // new state.
  EXPECT_EQ(read_pack_defaults(*store)["pack-a"], a2);
}

TEST_F(PackCardsTest, RefreshLeavesCardsWhoseNewMediaAreMissing) {
  install();
  Item a2 = a;
  a2.sound->file = "absent.wav";
  one_pack("p", {a2, b});
  log::Capture logs;
  EXPECT_EQ(*refresh_installed_packs(*store, packs()), 0u);
  EXPECT_TRUE(logs.contains(log::Level::warn, "pack item \"pack-a\" not refreshed: copying pack media absent.wav"));
  EXPECT_EQ(library_card("pack-a").sound->file, "a.wav");
  // The defaults stay back with the card. If they named absent.wav already, the card's a.wav would
  // look like the user's choice and would be kept even once the pack has the file.
  EXPECT_EQ(read_pack_defaults(*store)["pack-a"], a);
}

TEST_F(PackCardsTest, LegacyCardsWithoutDefaults) {
  // Installed before the defaults file: media present count as untouched.
  Item old = a;
  old.sound->volume = 0.2f;
  old.visual->scale = 0.9f;
  old.visual->chroma_key = ChromaKey{};
  // Saved directly and not installed, so there is no defaults entry to compare with. The volume
  // 0.2 and scale 0.9 cannot be told from old pack values and give way to the pack's.
  save(old);
  qb::testing::write_file(media() / "a.wav", "x");
  qb::testing::write_file(media() / "a.png", "x");
  Item a2 = a;
  a2.visual->scale = 0.5f;
  one_pack("p", {a2, b});
  ASSERT_TRUE(refresh_installed_packs(*store, packs()));
  Item now = library_card("pack-a");
  EXPECT_FLOAT_EQ(now.sound->volume, 0.8f);
  EXPECT_FLOAT_EQ(now.visual->scale, 0.5f);
  EXPECT_TRUE(now.visual->chroma_key);
}

TEST_F(PackCardsTest, RemovableCards) {
  install();
  auto removable = [&](std::optional<std::string> id, std::vector<std::string> prot = {}) {
    return *pack_removable_items(*store, packs(), id, prot);
  };
  EXPECT_EQ(removable(std::nullopt), (std::vector<std::string>{"pack-a", "pack-b"}));
  EXPECT_EQ(removable(std::nullopt, {"pack-a"}), (std::vector<std::string>{"pack-b"}));
  Item fav = library_card("pack-a");
  fav.favorite = true;
  save(fav);
  Item hk = library_card("pack-b");
  hk.hotkey = "";
  save(hk);
  // A favourite mark on one card and a changed hotkey on the other are each enough to take it off
  // the list.
  EXPECT_TRUE(removable(std::nullopt).empty());
  fav.favorite = false;
  save(fav);
  ASSERT_TRUE(store::store_record_pack_play(*store, "pack-a"));
  EXPECT_TRUE(removable(std::nullopt).empty());
  // A recorded play keeps pack-a off the general list, but not when its pack is asked for by id.
  // pack-b stays off because its hotkey is still changed.
  EXPECT_EQ(removable("p"), (std::vector<std::string>{"pack-a"}));
  EXPECT_TRUE(removable("other").empty());

  // The index now names a pack that has no cards file. Asking about all packs fails on it, while
  // asking for p alone still works.
  write_index({testing::PackTest::entry("p", {a, b}), testing::PackTest::entry("gone", {})});
  EXPECT_EQ(pack_removable_items(*store, packs(), std::nullopt, {}).error().display(), "unknown pack \"gone\"");
  EXPECT_TRUE(pack_removable_items(*store, packs(), "p", {}));
}

}  // namespace
}  // namespace qb::import
