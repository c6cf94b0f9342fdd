/*
 * Reads whole lists of cards along two routes and checks that they agree. load_value parses the
 * text to a tree, migrates the tree and reads it, while read_library_text reads the text directly
 * and does no migration. Bad input must give the same message on both routes, with a position on
 * the text route. The later tests read a list from the middle of a longer text, and read a role
 * list and a caption from parsed values.
 */
#include <gtest/gtest.h>

#include "check.hpp"
#include "store/item/item_json.hpp"
#include "store/item/migrate.hpp"

namespace qb {
namespace {

// The start-up load's value route: parse, migrate, read.
json::Expected<std::vector<Item>> load_value(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return json::unexpected(std::move(value.error()));
  // The migration edits the tree in place, so it has to run before the tree is moved into the
  // reader. After that, modOnly could no longer become a role.
  migrate_mod_only(*value);
  return read_library_owned(std::move(*value));
}

TEST(LibraryRead, ModOnlyIsMigratedOnTheValueRouteOnly) {
  const std::string_view text =
      R"([{"triggers":[{"type":"chatKeyword","keyword":"hi","modOnly":true},{"type":"raid","minViewers":2,"modOnly":false}]}])";
  auto by_value = load_value(text);
  ASSERT_TRUE(by_value) << by_value.error().text();
  EXPECT_EQ(std::get<trigger::ChatKeyword>(by_value->at(0).triggers.at(0)).roles, std::vector<Role>{Role::Mod});
  EXPECT_EQ(std::get<trigger::Raid>(by_value->at(0).triggers.at(1)).min_viewers, 2u);

  // The same card reads without error here, but its modOnly sets nothing, so the role list stays
  // empty.
  auto by_text = read_library_text(text);
  ASSERT_TRUE(by_text) << by_text.error().text();
  EXPECT_TRUE(std::get<trigger::ChatKeyword>(by_text->at(0).triggers.at(0)).roles.empty());
}

// The room for a list of cards is guessed from its first part. Cards that outnumber the guess
// (a first part of a few long cards) still read whole, and the room then grows once, to the
// exact count of the rest; a list like its first part gets room to spare but not much more.
TEST(LibraryRead, ListsAreSizedFromTheirFirstPart) {
  // With no long cards the list holds 3000 like cards, and the capacity may reach 4500 at most.
  // With 40 names of 4000 characters in front the guess comes out low, and the capacity must end
  // at exactly 3040.
  for (const std::size_t long_cards : {0u, 40u}) {
    std::vector<Item> items(long_cards + 3000);
    for (std::size_t i = 0; i < items.size(); ++i) {
      items[i].id = "card-" + std::to_string(i);
      items[i].name = i < long_cards ? std::string(4000, 'n') : "Card";
    }
    auto read = read_library_text(write_library_json_pretty(items));
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(*read, items);
    if (long_cards) EXPECT_EQ(read->capacity(), items.size());
    else EXPECT_LE(read->capacity(), items.size() * 3 / 2);
  }
}

TEST(LibraryRead, OneBadCardFailsTheWholeList) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // The first three inputs hide one bad card among good ones, and no partial list may come back.
  // The last two are not lists at all.
  const Case cases[] = {
      {R"([{"id":"a"},{"cooldownSecs":-1},{"id":"c"}])", "invalid value: integer `-1`, expected u32"},
      {R"([{},{},{"triggers":[{"type":"raid"}]}])", "missing field `minViewers`"},
      {R"([{},null])", "invalid type: null, expected struct Item"},
      {R"({"id":"a"})", "invalid type: map, expected a sequence"},
      {R"("cards")", "invalid type: string \"cards\", expected a sequence"},
  };
  for (const Case& c : cases) {
    auto by_value = load_value(c.text);
    ASSERT_FALSE(by_value) << c.text;
    EXPECT_EQ(by_value.error().text(), c.error);
    auto by_text = read_library_text(c.text);
    ASSERT_FALSE(by_text) << c.text;
    // On this route text() would add the line and column to the message, so the bare message is
    // compared and the position only has to be present.
    EXPECT_EQ(by_text.error().message, c.error);
    EXPECT_TRUE(by_text.error().position) << c.text;
  }
}

TEST(LibraryRead, TextRouteAllowsOnlyBlanksAfterTheArray) {
  auto trailing = read_library_text("[]x");
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error().text(), "trailing characters at line 1 column 3");
  auto blanks = read_library_text("[\n  {}\n] \n\t\r\n");
  ASSERT_TRUE(blanks) << blanks.error().text();
  EXPECT_EQ(blanks->size(), 1u);
  auto unfinished = read_library_text(R"([{"id":"a"})");
  ASSERT_FALSE(unfinished);
  EXPECT_TRUE(unfinished.error().message.starts_with("EOF while parsing")) << unfinished.error().text();
}

TEST(LibraryRead, PackCardListAtTheReadersPosition) {
  json::TextReader reader(R"([{"id":"a"},["b","Bee"]], "next": 1)");
  auto cards = read_item_list_text(reader);
  ASSERT_TRUE(cards) << cards.error().text();
  ASSERT_EQ(cards->size(), 2u);
  EXPECT_EQ(cards->at(1).name, "Bee");
  // The reader must stop right behind the list's closing bracket, so that the caller can go on
  // with the rest of the text, here the comma before "next".
  EXPECT_EQ(reader.peek(), ',');
}

}  // namespace
}  // namespace qb

namespace qb {
namespace {

TEST(ArgumentReaders, RoleListAndCaption) {
  struct Case {
    std::string_view input;
    std::string_view want;
  };
  // Order and repeats are kept: "mod" given twice is written twice.
  const Case cases[] = {
      {R"(["sub",{"vip":null},"mod","mod"])", R"(["sub","vip","mod","mod"])"},
      {"[]", "[]"},
      // outside a trigger a one-member role object needs null as its value
      {R"([{"mod":{}}])", "error: invalid type: map, expected unit"},
      {R"(["Mod"])", "error: unknown variant `Mod`, expected one of `sub`, `vip`, `mod`"},
      {R"([{}])", "error: invalid value: map, expected map with a single key"},
      {R"([3])", "error: invalid type: integer `3`, expected string or map"},
      {R"("mod")", "error: invalid type: string \"mod\", expected a sequence"},
  };
  for (const Case& c : cases) {
    auto roles = read_role_list_arg(*json::parse(c.input));
    EXPECT_EQ(roles ? json::write_compact(*roles) : "error: " + roles.error().text(), c.want) << c.input;
  }
  // The template is missing, so it takes its default "{user}" while the given style is kept.
  auto caption = read_text_spec_arg(*json::parse(R"({"style":"bubble"})"));
  ASSERT_TRUE(caption);
  EXPECT_EQ(*caption, (TextSpec{"{user}", "bubble"}));
}

}  // namespace
}  // namespace qb
