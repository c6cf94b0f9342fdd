// Tip menu records: reading with their error texts, validation order and limits, and the
// byte-sorted body written from value trees.
#include <gtest/gtest.h>

#include "json/json.hpp"
#include "live/menu.hpp"

namespace qb::live {
namespace {

// Takes tip menu changes through their three stages: JSON text is parsed and read into typed
// operations, these are validated against limits, and they are written back as JSON with sorted
// keys. Reading stops at wrong shapes and reports them with exact texts, while validation judges
// the content of operations already read. The small builders further down create operations
// directly, so the validation table does not depend on reading. A text that fails to parse is
// reported here and replaced by a default value.
json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

// Folds success and failure into one string, so the table can compare both kinds of outcome the
// same way.
std::string read_error(std::string_view ops) {
  auto r = read_menu_ops(parse(ops));
  return r ? "<ok>" : r.error().message;
}

TEST(MenuRecords, ReadingTable) {
  struct Case {
    const char* ops;
    const char* error;
  };
  // A null error marks input that must be accepted. Unknown fields are ignored beside an item but
  // refused inside a patch's set. The price 9223372036854775808 is one above the largest int64, so
  // it is an integer out of range and not a wrong type.
  const Case cases[] = {
      {R"([{"op":"upsert","item":{"id":"a","name":"A","price":100},"extra":1}])", nullptr},
      {R"([{"op":"upsert"}])", "missing field `item`"},
      {R"([{"op":"upsert","item":{"id":"a","price":1}}])", "missing field `name`"},
      {R"([{"op":"upsert","item":{"id":"a","name":"A","price":2.5}}])",
       "invalid type: floating point `2.5`, expected i64"},
      {R"([{"op":"upsert","item":{"id":"a","name":"A","price":9223372036854775808}}])",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"([{"op":"upsert","item":{"id":"a","name":"A","price":-1,"emoji":null,"look":null}}])", nullptr},
      {R"([{"op":"patch","id":"a","set":{"x":1}}])",
       "unknown field `x`, expected one of `name`, `price`, `enabled`, `tts`, `style`, `emoji`, `thumb`, `look`"},
      {R"([{"op":"patch","id":"a"}])", "missing field `set`"},
      {R"([{"op":"patch","id":"a","set":"x"}])", "invalid type: string \"x\", expected struct MenuPatch"},
      {R"([{"op":"move","id":"a"}])", "unknown variant `move`, expected one of `upsert`, `patch`, `remove`, `order`"},
      {R"([{"id":"a"}])", "missing field `op`"},
      {R"([{"op":"order","ids":["b","a"]},{"op":"remove","id":"c"}])", nullptr},
      {R"(["x"])", "invalid type: string \"x\", expected internally tagged enum MenuOp"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.ops), c.error ? c.error : "<ok>") << c.ops;
}

TEST(MenuRecords, PatchKeepsItsThreeStatesBothWays) {
  auto ops = read_menu_ops(
      parse(R"([{"op":"patch","id":"a","set":{"emoji":null,"thumb":"data:image/x","style":null,"name":null}}])"));
  ASSERT_TRUE(ops);
  const auto& set = std::get<menu_op::Patch>(ops->at(0)).set;
  // For emoji and thumb, null means remove, a text means replace, and a missing field means leave
  // alone. Style and name have no removed state, so their null reads as if the field were missing.
  EXPECT_EQ(set.emoji, Change<std::string>::removed());
  EXPECT_EQ(set.thumb, Change<std::string>::to("data:image/x"));
  EXPECT_EQ(set.look, Change<Look>{});
  EXPECT_FALSE(set.style);
  EXPECT_FALSE(set.name);
  // Writing keeps the distinction: the removed emoji stays as null, while the untouched fields are
  // left out.
  EXPECT_EQ(json::to_compact(menu_ops_to_value(*ops)),
            R"([{"id":"a","op":"patch","set":{"emoji":null,"thumb":"data:image/x"}}])");
}

MenuItem entry(std::string id, std::string name, std::int64_t price = 0) {
  MenuItem i;
  i.id = std::move(id);
  i.name = std::move(name);
  i.price = price;
  return i;
}

TEST(MenuRecords, ItemAndSettingsBodies) {
  MenuItem item = entry("card", "Boom", 250);
  // An unset emoji and thumb are written as null, but unset kind and style do not appear.
  EXPECT_EQ(json::to_compact(serialize_menu_op(menu_op::Upsert{item})),
            R"({"item":{"emoji":null,"id":"card","name":"Boom","price":250,"thumb":null},"op":"upsert"})");
  EXPECT_EQ(json::to_compact(serialize_menu_settings(MenuSettings{})), "{}");
  auto s = read_menu_settings(parse(R"({"ttsPrice":null,"textEffects":"on","other":[]})"));
  ASSERT_TRUE(s);
  // The null price and the unknown field are both gone after the round trip.
  EXPECT_EQ(json::to_compact(serialize_menu_settings(*s)), R"({"textEffects":"on"})");
}

std::vector<MenuOp> upserts(std::size_t n) { return std::vector<MenuOp>(n, menu_op::Upsert{entry("a", "A")}); }

MenuOp upsert(std::string name, std::optional<std::string> kind, std::optional<std::string> style,
              std::optional<std::string> thumb) {
  MenuItem i = entry("id", std::move(name));
  i.kind = std::move(kind);
  i.style = std::move(style);
  i.thumb = std::move(thumb);
  return menu_op::Upsert{i};
}

MenuOp patch(std::optional<std::string> name, std::optional<std::string> style, Change<std::string> thumb) {
  MenuPatch p;
  p.name = std::move(name);
  p.style = std::move(style);
  p.thumb = std::move(thumb);
  // The id is set apart from any name, so the table can show which of the two an error quotes.
  return menu_op::Patch{"op-id", p};
}

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(MenuValidation, Table) {
  // The prefix "data:image/" is 11 bytes long, so this text is exactly 12288 bytes, or 12 KB, the
  // largest thumbnail accepted.
  const std::string thumb_max = "data:image/" + std::string(12288 - 11, 'a');
  struct Case {
    std::vector<MenuOp> ops;
    std::optional<ApiError> error;
  };
  // Each flag is two code points and eight bytes. Twenty flags make 40 code points, so one more
  // "x" passes the name limit, which shows that neither bytes nor visible symbols are counted.
  const std::string flags = repeat("\U0001F1F8\U0001F1EA", 20);
  // Sizes in messages round up: 12289 bytes read as 13 KB and 20000 as 20 KB. An item of kind
  // "text" needs a known style and its thumb is not checked, while for "meme" an unknown style
  // passes. A patch has no kind, so a style or thumb it sets is checked, and errors quote its new
  // name or else its id.
  const Case cases[] = {
      {upserts(200), std::nullopt},
      {upserts(201), ApiError{"too_many_ops", "At most 200 menu changes at once (201 given)"}},
      {{}, std::nullopt},
      {{upsert(std::string(40, 'n'), std::nullopt, std::nullopt, std::nullopt)}, std::nullopt},
      {{upsert(std::string(41, 'n'), std::nullopt, std::nullopt, std::nullopt)},
       ApiError{"name_too_long", "\"" + std::string(41, 'n') + "\": names are at most 40 characters"}},
      {{upsert(repeat("\U0001F600", 40), std::nullopt, std::nullopt, std::nullopt)}, std::nullopt},
      {{upsert(flags + "x", std::nullopt, std::nullopt, std::nullopt)},
       ApiError{"name_too_long", "\"" + flags + "x\": names are at most 40 characters"}},
      {{upsert("T", std::nullopt, std::nullopt, thumb_max)}, std::nullopt},
      {{upsert("T", std::nullopt, std::nullopt, thumb_max + "a")},
       ApiError{"thumb_too_large", "\"T\": thumbnail is 13 KB, the limit is 12 KB"}},
      {{upsert("T", std::nullopt, std::nullopt, "data:image/" + std::string(20000 - 11, 'a'))},
       ApiError{"thumb_too_large", "\"T\": thumbnail is 20 KB, the limit is 12 KB"}},
      {{upsert("T", std::nullopt, std::nullopt, "data:image/")}, std::nullopt},
      {{upsert("T", std::nullopt, std::nullopt, "DATA:IMAGE/png")},
       ApiError{"bad_thumb", "\"T\": thumbnail is not an image data URI"}},
      {{upsert("T", std::nullopt, std::nullopt, "data:text/plain,x")},
       ApiError{"bad_thumb", "\"T\": thumbnail is not an image data URI"}},
      {{upsert("T", "text", std::nullopt, std::nullopt)}, ApiError{"bad_style", "\"T\": unknown text effect style"}},
      {{upsert("T", "text", "neon", "not a uri")}, std::nullopt},
      {{upsert("T", "text", "Neon", std::nullopt)}, ApiError{"bad_style", "\"T\": unknown text effect style"}},
      {{upsert("T", "meme", "glitter", std::nullopt)}, std::nullopt},
      {{patch(std::nullopt, std::nullopt, {})}, std::nullopt},
      {{patch(std::nullopt, "glitter", {})}, ApiError{"bad_style", "\"op-id\": unknown text effect style"}},
      {{patch("New", "glitter", {})}, ApiError{"bad_style", "\"New\": unknown text effect style"}},
      {{patch(std::nullopt, std::nullopt, Change<std::string>::removed())}, std::nullopt},
      {{patch(std::nullopt, std::nullopt, Change<std::string>::to("x"))},
       ApiError{"bad_thumb", "\"op-id\": thumbnail is not an image data URI"}},
      {{menu_op::Remove{"x"}, upsert("A", "text", std::nullopt, std::nullopt),
        upsert(std::string(41, 'n'), std::nullopt, std::nullopt, std::nullopt)},
       ApiError{"bad_style", "\"A\": unknown text effect style"}},
  };
  // The first failing operation decides the result: in the last case the missing style of "A" is
  // reported and not the long name after it. The index is printed because the operations have no
  // short text of their own.
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(validate_menu_ops(cases[i].ops), cases[i].error) << i;
}

}  // namespace
}  // namespace qb::live
