/*
 * Pins how one trigger is read from JSON, in object form and in array form. Each case gives an
 * input and the exact outcome: the trigger written back as compact JSON, or a text starting with
 * "error: ". The tables go through the checkers from check.hpp, so a change in key order, number
 * format or error wording fails here. Repeated keys use a second kind of case with two outcomes,
 * because there the reading routes disagree.
 */
#include <gtest/gtest.h>

#include "check.hpp"

namespace qb {
namespace {

using testing::Case;
using testing::RouteCase;

// The tail of the unknown-tag error. The order of the names is part of the expected message, so a
// new trigger type has to be added at the same place as in the reader's list.
constexpr std::string_view kTriggerWords =
    "one of `chatCommand`, `chatKeyword`, `entrance`, `cheer`, `channelPoints`, `sub`, `raid`, `tip`";

// Written triggers start with the type and keep a fixed field order, whatever the input's order. A
// missing maxBits or maxAmount becomes null and missing roles become an empty list. Bounds are not
// compared, so 500 to 100 is kept, and a whole amount such as 5 comes back as 5.0.
TEST(TriggerRead, VariantsAndTheirDefaults) {
  // Unknown members follow the known fields in byte order, not input order: command, modOnly and
  // "//" come back as "//", command, modOnly.
  const Case cases[] = {
      {R"({"type":"cheer","minBits":100})", R"({"type":"cheer","minBits":100,"maxBits":null})"},
      {R"({"minBits":100,"type":"cheer"})", R"({"type":"cheer","minBits":100,"maxBits":null})"},
      {R"({"maxBits":200,"type":"cheer","minBits":100})", R"({"type":"cheer","minBits":100,"maxBits":200})"},
      {R"({"type":"cheer","minBits":500,"maxBits":100})", R"({"type":"cheer","minBits":500,"maxBits":100})"},
      {R"({"minViewers":5,"type":"raid"})", R"({"type":"raid","minViewers":5})"},
      {R"({"type":"chatCommand","command":"!a"})", R"({"type":"chatCommand","command":"!a","roles":[]})"},
      {R"({"type":"chatKeyword","keyword":"","roles":["vip"]})",
       R"({"type":"chatKeyword","keyword":"","roles":["vip"]})"},
      {R"({"type":"entrance","user":"Ann"})", R"({"type":"entrance","user":"Ann"})"},
      {R"({"type":"channelPoints","rewardId":"r1","label":"Hydrate"})",
       R"({"type":"channelPoints","rewardId":"r1","label":"Hydrate"})"},
      {R"({"type":"sub","includeGifts":false})", R"({"type":"sub","includeGifts":false})"},
      {R"({"type":"tip","minAmount":5})", R"({"type":"tip","minAmount":5.0,"maxAmount":null})"},
      {R"({"type":"tip","minAmount":-2.5,"maxAmount":7.25})", R"({"type":"tip","minAmount":-2.5,"maxAmount":7.25})"},
      {R"({"type":"cheer","minBits":0})", R"({"type":"cheer","minBits":0,"maxBits":null})"},
      {R"({"type":"raid","minViewers":4294967295})", R"({"type":"raid","minViewers":4294967295})"},
      // keys of other variants, the old "modOnly" and comments are no fields: kept and written back,
      // as a newer version's members are
      {R"({"type":"cheer","minBits":1,"command":"!x","modOnly":true,"//":{"note":[1]}})",
       R"({"type":"cheer","minBits":1,"maxBits":null,"//":{"note":[1]},"command":"!x","modOnly":true})"},
      {R"({"type":"chatCommand","command":"!a","modOnly":true})",
       R"({"type":"chatCommand","command":"!a","roles":[],"modOnly":true})"},
  };
  for (const Case& c : cases) testing::expect_reads<Trigger>(c);
}

// A role may be a plain string or a map with exactly one key whose value is null or empty, so
// {"mod":null} and "mod" mean the same. Names are matched with their case, and repeats are kept.
TEST(TriggerRead, Roles) {
  // Null is not the same as a missing key: without roles the list is empty, but "roles":null is
  // refused. A map with no key and a map with two keys give the same error, while {"mod":1} has a
  // good key and fails on its value.
  const Case cases[] = {
      {R"({"type":"chatCommand","command":"!a","roles":["mod",{"mod":null},{"sub":{}},"vip"]})",
       R"({"type":"chatCommand","command":"!a","roles":["mod","mod","sub","vip"]})"},
      {R"({"type":"chatCommand","command":"!a","roles":null})", "error: invalid type: null, expected a sequence"},
      {R"({"type":"chatCommand","command":"!a","roles":["MOD"]})",
       "error: unknown variant `MOD`, expected one of `sub`, `vip`, `mod`"},
      {R"({"type":"chatCommand","command":"!a","roles":["moderator"]})",
       "error: unknown variant `moderator`, expected one of `sub`, `vip`, `mod`"},
      {R"({"type":"chatCommand","command":"!a","roles":[2]})",
       "error: invalid type: integer `2`, expected string or map"},
      {R"({"type":"chatCommand","command":"!a","roles":[null]})", "error: invalid type: null, expected string or map"},
      {R"({"type":"chatCommand","command":"!a","roles":[{"mod":null,"vip":null}]})",
       "error: invalid value: map, expected map with a single key"},
      {R"({"type":"chatCommand","command":"!a","roles":[{}]})",
       "error: invalid value: map, expected map with a single key"},
      {R"({"type":"chatCommand","command":"!a","roles":[{"mod":1}]})",
       "error: invalid type: integer `1`, expected unit"},
      {R"({"type":"chatCommand","command":"!a","roles":[{"Mod":null}]})",
       "error: unknown variant `Mod`, expected one of `sub`, `vip`, `mod`"},
  };
  for (const Case& c : cases) testing::expect_reads<Trigger>(c);
}

// The type must be a string that matches a known name exactly; there is no folding of case. In an
// array the first element is the type, so [] lacks its type and [5] has one of the wrong kind. A
// bare string or null is neither object nor array and is refused before any tag is looked for.
TEST(TriggerRead, Tags) {
  // The refused word is quoted as it was given, followed by the names that would have been
  // accepted.
  const std::string unknown_cheer = "error: unknown variant `Cheer`, expected " + std::string(kTriggerWords);
  const std::string unknown_lower = "error: unknown variant `chatcommand`, expected " + std::string(kTriggerWords);
  const Case cases[] = {
      {R"({"type":"Cheer","minBits":1})", unknown_cheer},
      {R"({"type":"chatcommand","command":"!a"})", unknown_lower},
      // the tag is judged when met, before the keys after it
      {R"({"type":"Cheer","minBits":"x"})", unknown_cheer},
      {R"({"type":null,"minBits":1})", "error: invalid type: null, expected variant identifier"},
      {R"({"type":5})", "error: invalid type: integer `5`, expected variant identifier"},
      {R"({"minBits":1})", "error: missing field `type`"},
      {"{}", "error: missing field `type`"},
      {"[]", "error: missing field `type`"},
      {R"("cheer")", "error: invalid type: string \"cheer\", expected internally tagged enum Trigger"},
      {"null", "error: invalid type: null, expected internally tagged enum Trigger"},
      {"[5]", "error: invalid type: integer `5`, expected variant identifier"},
  };
  for (const Case& c : cases) testing::expect_reads<Trigger>(c);
}

// When several fields are missing, the error names the first in field order: channelPoints without
// any keys reports rewardId, and label only once rewardId is there. Fields with a default, such as
// roles or maxAmount, are not reported at all.
TEST(TriggerRead, MissingAndMistypedKeys) {
  // A whole number outside the range is an invalid value: -1 and 4294967296, one above the largest
  // u32. A number with a fraction or an exponent is an invalid type even when it is whole, so
  // 100.0 and 1e3 are refused, the latter shown as 1000.0. Nothing is converted: 1 and "true" are
  // no booleans, "5" is no number.
  const Case cases[] = {
      {R"({"type":"cheer","maxBits":5})", "error: missing field `minBits`"},
      {R"({"type":"channelPoints","label":"x"})", "error: missing field `rewardId`"},
      {R"({"type":"channelPoints"})", "error: missing field `rewardId`"},
      {R"({"type":"channelPoints","rewardId":"r"})", "error: missing field `label`"},
      {R"({"type":"sub"})", "error: missing field `includeGifts`"},
      {R"({"type":"raid"})", "error: missing field `minViewers`"},
      {R"({"type":"chatCommand"})", "error: missing field `command`"},
      {R"({"type":"chatKeyword","roles":[]})", "error: missing field `keyword`"},
      {R"({"type":"entrance"})", "error: missing field `user`"},
      {R"({"type":"tip","maxAmount":1})", "error: missing field `minAmount`"},
      {R"({"type":"cheer","minBits":-1})", "error: invalid value: integer `-1`, expected u32"},
      {R"({"type":"cheer","minBits":4294967296})", "error: invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"cheer","minBits":100.0})", "error: invalid type: floating point `100.0`, expected u32"},
      {R"({"type":"cheer","minBits":1e3})", "error: invalid type: floating point `1000.0`, expected u32"},
      {R"({"type":"cheer","minBits":null})", "error: invalid type: null, expected u32"},
      {R"({"type":"raid","minViewers":-1})", "error: invalid value: integer `-1`, expected u32"},
      {R"({"type":"raid","minViewers":1.5})", "error: invalid type: floating point `1.5`, expected u32"},
      {R"({"type":"tip","minAmount":"5"})", "error: invalid type: string \"5\", expected f64"},
      {R"({"type":"tip","minAmount":null})", "error: invalid type: null, expected f64"},
      {R"({"type":"sub","includeGifts":1})", "error: invalid type: integer `1`, expected a boolean"},
      {R"({"type":"sub","includeGifts":"true"})", "error: invalid type: string \"true\", expected a boolean"},
      {R"({"type":"entrance","user":null})", "error: invalid type: null, expected a string"},
  };
  for (const Case& c : cases) testing::expect_reads<Trigger>(c);
}

// After the type, the fields follow by position. Defaults are stricter than in the object form:
// roles may be left off the end, but maxBits and maxAmount must be given, if only as null.
TEST(TriggerRead, ArrayForm) {
  // The length in an error counts the elements after the type, so ["cheer",100] has length 1. Each
  // type allows one element more than the fields in its written form, and that last one may be
  // left out: ["sub",true] passes, and ["raid",5,"t1",6] fails because it has 3 where raid allows
  // 2.
  const Case cases[] = {
      {R"(["cheer",100,null])", R"({"type":"cheer","minBits":100,"maxBits":null})"},
      {R"(["cheer",100])", "error: invalid length 1, expected struct variant Trigger::Cheer with 3 elements"},
      {R"(["chatCommand","!a"])", R"({"type":"chatCommand","command":"!a","roles":[]})"},
      {R"(["chatKeyword","hi",["sub"]])", R"({"type":"chatKeyword","keyword":"hi","roles":["sub"]})"},
      {R"(["chatCommand"])", "error: invalid length 0, expected struct variant Trigger::ChatCommand with 3 elements"},
      {R"(["entrance"])", "error: invalid length 0, expected struct variant Trigger::Entrance with 2 elements"},
      {R"(["raid",5,"t1",6])", "error: invalid length 3, expected 2 elements in sequence"},
      {R"(["tip",1])", "error: invalid length 1, expected struct variant Trigger::Tip with 3 elements"},
      {R"(["tip",1,null,"t1",3])", "error: invalid length 4, expected 3 elements in sequence"},
      {R"(["channelPoints","r"])",
       "error: invalid length 1, expected struct variant Trigger::ChannelPoints with 3 elements"},
      {R"(["sub",true])", R"({"type":"sub","includeGifts":true})"},
  };
  for (const Case& c : cases) testing::expect_reads<Trigger>(c);
}

// The first outcome belongs to the route where the last value has already replaced the earlier
// ones, the second to the route that sees both and refuses.
TEST(TriggerRead, RepeatedKeys) {
  // In the raid example the last type wins, so the minBits between the two types fits the
  // resulting cheer. A repeated type is reported with its position, where column 34 is the colon
  // after the second "type"; a repeated field of the trigger itself is reported without one.
  const RouteCase cases[] = {
      {R"({"type":"cheer","minBits":1,"minBits":2})", R"({"type":"cheer","minBits":2,"maxBits":null})",
       "error: duplicate field `minBits`"},
      {R"({"type":"raid","minBits":3,"type":"cheer"})", R"({"type":"cheer","minBits":3,"maxBits":null})",
       "error: duplicate field `type` at line 1 column 34"},
      {R"({"type":"chatCommand","command":"!a","roles":[],"roles":["vip"]})",
       R"({"type":"chatCommand","command":"!a","roles":["vip"]})", "error: duplicate field `roles`"},
  };
  for (const RouteCase& c : cases) testing::expect_routes<Trigger>(c);
}

}  // namespace
}  // namespace qb
