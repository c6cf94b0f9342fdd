// The pack readers, the listing, the revision and the pack defaults file.
#include <gtest/gtest.h>

#include "import/packs.hpp"
#include "json/error.hpp"
#include "log/log.hpp"
#include "pack_fixture.hpp"
#include "store/data/store.hpp"

namespace qb::import {
namespace {

using testing::PackTest;
namespace fs = std::filesystem;

// A pack id names a file in the packs folder, as pack "p" is read from p.json, so separators and
// dots must be refused before a path is built. Upper case and underscores are refused too.
TEST(PackIds, Rule) {
  // The length limit lies between the last id here, 64 characters, and the 65 of the first long
  // one below.
  for (std::string ok : std::vector<std::string>{"a", "starter", "ab-12", std::string(64, 'x')})
    EXPECT_TRUE(is_valid_pack_id(ok)) << ok;
  // The last id is one accented letter in UTF-8: bytes outside ASCII do not count as letters.
  for (std::string bad :
       std::vector<std::string>{"", std::string(65, 'x'), "Starter", "a_b", "a/b", "a\\b", "a.b", "\xC3\xA9"})
    EXPECT_FALSE(is_valid_pack_id(bad)) << bad;
}

// A missing catalogue is an empty list with a warning, while one that is present but malformed is
// an error.
TEST_F(PackTest, CatalogueReadingRules) {
  log::Capture logs;
  // SetUp made the folder but no index.json, so this read meets the missing file.
  auto none = read_pack_index(packs());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(logs.contains(log::Level::warn, "pack index missing: " + (packs() / "index.json").string()));

  const std::string meme = R"({"itemId":"pack-a","name":"A","emoji":"e","file":"a.wav","visual":null})";
  // The extra text lands between two keys, so it must end with its own comma; an empty one leaves
  // the languages key out.
  auto with = [&](const std::string& extra, const std::string& memes) {
    return R"([{"id":"p","name":"P","nameEn":"P","emoji":"E",)" + extra + R"("description":"d","memes":[)" + memes +
           "]}]";
  };
  // The unknown key "installed" is tolerated, the absent vodSafe reads as true and a null visual
  // reads as none.
  qb::testing::write_file(packs() / "index.json", with(R"("languages":[],"installed":3,)", meme));
  auto read = read_pack_index(packs());
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_TRUE((*read)[0].vod_safe);
  EXPECT_FALSE((*read)[0].memes[0].visual);

  // The array form gives five values where the record has eight. The last text is an empty list
  // behind a byte order mark, which is not skipped.
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {with(R"("languages":[],)", R"({"itemId":"x","name":"A","emoji":"e"})"), "missing field `file`"},
      {with("", meme), "missing field `languages`"},
      {R"([{"id":"p","name":"P","nameEn":"P","emoji":"E","languages":[],"description":"d","memes":[],"memes":[]}])",
       "duplicate field `memes`"},
      {R"([["p","P","P","E",[]]])", "struct PackInfo with 8 elements"},
      {"\xEF\xBB\xBF[]", "expected value"},
  };
  for (const auto& c : cases) {
    qb::testing::write_file(packs() / "index.json", c.text);
    auto r = read_pack_index(packs());
    ASSERT_FALSE(r) << c.text;
    // The message must carry the full path, since the parser's own text does not say which file
    // was bad.
    EXPECT_TRUE(r.error().display().starts_with("parsing " + (packs() / "index.json").string() + ": "))
        << r.error().display();
    EXPECT_NE(r.error().display().find(c.message), std::string::npos) << r.error().display();
  }
}

// The id is checked before the disk: a malformed id is "invalid", a well-formed one without a file
// is "unknown".
TEST_F(PackTest, PackCardFiles) {
  EXPECT_EQ(read_pack(packs(), "").error().display(), "invalid pack id \"\"");
  EXPECT_EQ(read_pack(packs(), "Starter").error().display(), "invalid pack id \"Starter\"");
  EXPECT_EQ(read_pack(packs(), "gone").error().display(), "unknown pack \"gone\"");
  qb::testing::write_file(packs() / "obj.json", "{}");
  EXPECT_TRUE(read_pack(packs(), "obj").error().display().starts_with("parsing "));
  // Only the id is given, so the cooldown of 10 has to come from the card's defaults.
  qb::testing::write_file(packs() / "p.json", R"([{"id":"pack-1"}])");
  auto cards = read_pack(packs(), "p");
  ASSERT_TRUE(cards);
  EXPECT_EQ((*cards)[0].cooldown_secs, 10u);
}

// Installed counts catalogue entries whose id is in the library. Pack "one" lists a, b, a and the
// library holds a, so the repeated entry gives 2.
TEST_F(PackTest, ListingCountsInstalledMemes) {
  auto a = pack_card("pack-a", "a.wav"), b = pack_card("pack-b", "b.wav");
  write_index({entry("one", {a, b, a}), entry("two", {b})});
  Item lib = a;
  // Renaming the library card does not matter, because the match is by id.
  lib.name = "edited";
  ASSERT_TRUE(store::store_save_item(*store, lib));
  Item other;
  // Ids are compared with their case: PACK-B does not install pack-b, so pack "two" stays at 0.
  other.id = "PACK-B";
  ASSERT_TRUE(store::store_save_item(*store, other));
  auto list = list_packs_in_dir(*store, packs());
  ASSERT_TRUE(list);
  EXPECT_EQ((*list)[0].installed, 2u);
  EXPECT_EQ((*list)[1].installed, 0u);
  std::string text = pack_summaries_json(*list);
  EXPECT_TRUE(text.starts_with(
      R"([{"id":"one","name":"N","nameEn":"N","emoji":"E","languages":[],"description":"d","vodSafe":true,"memes":[{"itemId":"pack-a","name":"n","emoji":"e","file":"a.wav","visual":null})"))
      << text;
  EXPECT_TRUE(text.ends_with(R"("installed":0}])")) << text;
}

TEST_F(PackTest, Revision) {
  auto empty = packs_revision(packs());
  // A folder without card files still has a fixed revision instead of an error.
  EXPECT_EQ(*empty, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  qb::testing::write_file(packs() / "a.json", "1");
  qb::testing::write_file(packs() / "b.json", "2");
  auto first = *packs_revision(packs());
  // Neither media nor a file with an upper-case extension takes part in the revision.
  media_in_pack("x.wav", "changed");
  qb::testing::write_file(packs() / "C.JSON", "ignored");
  EXPECT_EQ(*packs_revision(packs()), first);
  // Swapping the contents keeps the same names and the same set of texts, so the revision must
  // depend on which file holds which text.
  qb::testing::write_file(packs() / "a.json", "2");
  qb::testing::write_file(packs() / "b.json", "1");
  EXPECT_NE(*packs_revision(packs()), first);
  // A folder with a .json name is picked up like a file and then fails to read; the error is
  // passed on, not skipped.
  fs::create_directories(packs() / "x.json");
  EXPECT_TRUE(packs_revision(packs()).error().display().starts_with("reading "));
}

TEST_F(PackTest, DefaultsFile) {
  EXPECT_TRUE(read_pack_defaults(*store).empty());
  PackDefaults d;
  d["pack-a"] = pack_card("pack-a", "a.wav");
  ASSERT_TRUE(write_pack_defaults(*store, d));
  std::string text = get("pack-defaults.json");
  // The file is written in compact form, on one line.
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(read_pack_defaults(*store), d);

  // An empty object is valid content, unlike the damaged texts below.
  put("pack-defaults.json", "{}");
  EXPECT_TRUE(read_pack_defaults(*store).empty());
  // A damaged file is kept aside, not read as empty and then written over; the start tells of it.
  for (std::string damaged : {"[]", "{\"pack-a\":", "{\"pack-a\":{\"id\":1}}", "\xff"}) {
    SCOPED_TRACE(damaged);
    for (const auto& f : fs::directory_iterator(data()))
      if (f.path().filename().string().starts_with("pack-defaults.json.corrupt-")) fs::remove(f.path());
    log::Capture logs;
    put("pack-defaults.json", damaged);
    EXPECT_TRUE(read_pack_defaults(*store).empty());
    // The read itself moves the file away, so the write that follows cannot destroy the damaged
    // bytes.
    EXPECT_FALSE(exists("pack-defaults.json"));
    EXPECT_TRUE(logs.contains(log::Level::warn, "pack-defaults.json is corrupt"));
    ASSERT_TRUE(write_pack_defaults(*store, d));
    // The same damage again, this time met by opening a store instead of by a read.
    put("pack-defaults.json", damaged);
    auto again = open();
    ASSERT_TRUE(again);
    // Only the file moved by this opening is reported; the copy set aside by the earlier read is
    // not counted.
    ASSERT_EQ(again->opened().set_aside.size(), 1u);
    EXPECT_EQ(again->opened().set_aside[0].file, file("pack-defaults.json"));
    EXPECT_EQ(get(again->opened().set_aside[0].kept.filename().string()), damaged);
  }
}

}  // namespace
}  // namespace qb::import
