/*
 * Pins how a Look is read and written: the JSON shapes it takes, the errors for the others, and
 * the member order of its output. Most inputs sit in one table, and those that the value and text
 * routes treat differently go through expect_routes. The other tests read a Look inside a card, as
 * an optional argument and from buffered content, and check both writers.
 */
#include <gtest/gtest.h>

#include "check.hpp"
#include "store/item/item_json.hpp"

namespace qb {
namespace {

using testing::Case;

TEST(LookRead, Cases) {
  // A member that is absent or null is left out on writing. The array form has no short version:
  // all 11 places must be there, in output order, with null for unset ones, so "l" in sixth place
  // is the size and 8 in ninth place is dur. dur takes whole-number literals up to 4294967295; 6.0
  // is refused although its value is whole.
  const Case cases[] = {
      {"{}", "{}"},
      {R"({"bg":"#fff"})", R"({"bg":"#fff"})"},
      {R"({"showName":true,"preset":"a","dur":3,"bg":"#fff","anim":"spin","pos":"top","size":"xl",)"
       R"("font":"comic","accent":"x","fg":"#000000","sound":"card:abc"})",
       R"({"preset":"a","bg":"#fff","fg":"#000000","accent":"x","font":"comic","size":"xl","pos":"top",)"
       R"("anim":"spin","dur":3,"sound":"card:abc","showName":true})"},
      {R"({"dur":4294967295})", R"({"dur":4294967295})"},
      {R"({"dur":0})", R"({"dur":0})"},
      {R"({"showName":null,"preset":null,"dur":null})", "{}"},
      {R"({"Preset":"dark","glow":true})", R"({"Preset":"dark","glow":true})"},  // kept as a newer version's
      {R"(["dark",null,null,null,null,"l",null,null,8,"none",false])",
       R"({"preset":"dark","size":"l","dur":8,"sound":"none","showName":false})"},
      {R"([null,null,null,null,null,null,null,null,null,null])",
       "error: invalid length 10, expected struct Look with 11 elements"},
      {"[]", "error: invalid length 0, expected struct Look with 11 elements"},
      {R"({"size":2})", "error: invalid type: integer `2`, expected a string"},
      {R"({"dur":6.0})", "error: invalid type: floating point `6.0`, expected u32"},
      {R"({"dur":"6"})", "error: invalid type: string \"6\", expected u32"},
      {R"({"dur":-1})", "error: invalid value: integer `-1`, expected u32"},
      {R"({"dur":4294967296})", "error: invalid value: integer `4294967296`, expected u32"},
      {R"({"showName":"yes"})", "error: invalid type: string \"yes\", expected a boolean"},
      {R"("dark")", "error: invalid type: string \"dark\", expected struct Look"},
      {"true", "error: invalid type: boolean `true`, expected struct Look"},
  };
  for (const Case& c : cases) testing::expect_reads<Look>(c);
  // The parsed value holds just the last of two equal keys, so dur reads as 7 there. The text
  // route sees both and stops right behind the second key, at column 15.
  testing::expect_routes<Look>(
      {R"({"dur":5,"dur":7})", R"({"dur":7})", "error: duplicate field `dur` at line 1 column 15"});
  // The value route knows the full length, 12. The text route stops after eleven elements, and the
  // twelfth null begins at column 57.
  testing::expect_routes<Look>({R"([null,null,null,null,null,null,null,null,null,null,null,null])",
                                "error: invalid length 12, expected fewer elements in array",
                                "error: trailing characters at line 1 column 57"});
}

TEST(LookRead, InsideACard) {
  auto with = [](std::string_view look) {
    std::string out;
    auto card = read_item_arg(*json::parse(std::string(R"({"look":)") + std::string(look) + "}"));
    if (!card) return "error: " + card.error().text();
    write_item_json(*card, out);
    return out;
  };
  // An empty look still counts as a look and is written as {}, while a null look leaves no "look"
  // key in the card.
  EXPECT_NE(with("{}").find(R"("text":null,"look":{},"hotkey":null)"), std::string::npos);
  EXPECT_EQ(with("null").find("look"), std::string::npos);
  EXPECT_EQ(with(R"("dark")"), "error: invalid type: string \"dark\", expected struct Look");
}

TEST(LookRead, OtherEntryPoints) {
  // A default Value is no error here: the read succeeds and holds no Look.
  auto optional = read_optional_look_arg(json::Value());
  ASSERT_TRUE(optional);
  EXPECT_FALSE(optional->has_value());
  auto given = read_optional_look_arg(*json::parse(R"({"preset":"neon"})"));
  ASSERT_TRUE(given && given->has_value());
  EXPECT_EQ((*given)->preset, "neon");

  // the buffered form keeps repeated keys, so it refuses them like text does
  json::TextReader reader(R"({"dur":1,"dur":2})");
  auto tree = json::Content::read(reader);
  ASSERT_TRUE(tree);
  auto from_tree = read_look_content(*tree);
  ASSERT_FALSE(from_tree);
  EXPECT_EQ(from_tree.error().message, "duplicate field `dur`");
  auto owned = read_look_content_owned(json::Content::from_value(*json::parse(R"({"fg":"#123456","dur":9})")));
  ASSERT_TRUE(owned);
  EXPECT_EQ(owned->dur, 9u);

  Look look;
  look.anim = "pop";
  look.show_name = false;
  std::string out;
  write_look_json(look, out);
  EXPECT_EQ(out, R"({"anim":"pop","showName":false})");
  EXPECT_EQ(json::to_compact(look_to_value(look)), R"({"anim":"pop","showName":false})");
  // Unset members are left out of the tree too, so a fresh Look gives an empty object.
  EXPECT_EQ(json::to_compact(look_to_value(Look{})), "{}");
}

}  // namespace
}  // namespace qb
