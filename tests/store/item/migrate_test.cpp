/*
 * Checks how migrate_mod_only rewrites the modOnly flag, by parsing a text, migrating the tree in
 * place and comparing its compact form. Objects directly inside a card's triggers array are
 * rewritten, provided the top level is a list; everything else must come back unchanged.
 */
#include <gtest/gtest.h>

#include "json/parse.hpp"
#include "json/write.hpp"
#include "store/item/migrate.hpp"

namespace qb {
namespace {

std::string migrated(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value());
  migrate_mod_only(*value);
  return json::to_compact(*value);
}

TEST(MigrateModOnly, RewritesTriggerObjectsOnly) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Only a literal true sets the role: 1, "true" and [true] lose the flag and gain nothing, and
  // roles given beside a false flag, such as "vip", stay. Expected objects have their keys sorted,
  // so "type" comes last whatever its place in the input.
  const Case cases[] = {
      // true replaces any roles; other values are just dropped, whatever the trigger type
      {R"([{"triggers":[{"type":"chatCommand","command":"!a","modOnly":true,"roles":["sub"]}]}])",
       R"([{"triggers":[{"command":"!a","roles":["mod"],"type":"chatCommand"}]}])"},
      {R"([{"triggers":[{"type":"raid","modOnly":true}]}])", R"([{"triggers":[{"roles":["mod"],"type":"raid"}]}])"},
      {R"([{"triggers":[{"modOnly":false,"roles":["vip"]},{"modOnly":1},{"modOnly":"true"},{"modOnly":null}]}])",
       R"([{"triggers":[{"roles":["vip"]},{},{},{}]}])"},
      {R"([{"triggers":[{"modOnly":[true]},{"modOnly":{"a":true}}]}])", R"([{"triggers":[{},{}]}])"},
      // non-objects and cards without a trigger array stay as they are
      {R"([{"triggers":[1,"modOnly",null,[{"modOnly":true}]]}])",
       R"([{"triggers":[1,"modOnly",null,[{"modOnly":true}]]}])"},
      {R"([{"triggers":{"modOnly":true}},{"modOnly":true},5,null])",
       R"([{"triggers":{"modOnly":true}},{"modOnly":true},5,null])"},
      {R"({"triggers":[{"modOnly":true}]})", R"({"triggers":[{"modOnly":true}]})"},
      {"[]", "[]"},
  };
  for (const Case& c : cases) EXPECT_EQ(migrated(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace qb
