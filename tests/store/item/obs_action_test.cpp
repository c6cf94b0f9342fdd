/*
 * Pins how an ObsAction is read and written. The word in "type" picks the variant, and that
 * variant's fields are then required. Object members may come in any order, but the output starts
 * with "type" and has a fixed field order. Repeated keys are checked apart from the table, because
 * the value and text routes differ on them.
 */
#include <gtest/gtest.h>

#include "check.hpp"

namespace qb {
namespace {

using testing::Case;

// The unknown-variant message lists the words in this order, so the text has to match it exactly.
constexpr std::string_view kActionWords = "one of `switchScene`, `sourceVisibility`, `filterEnabled`";

TEST(ObsActionRead, Cases) {
  const std::string unknown = "error: unknown variant `SwitchScene`, expected " + std::string(kActionWords);
  // Fields have no defaults: leaving out revert is an error, though an empty scene is fine. A key
  // that no field reads, such as "comment", is kept and written last. In the array form the first
  // element is the variant word and the lengths in the messages do not count it:
  // ["switchScene","a"] has length 1. The filterEnabled array reads with four elements after its
  // word although its message speaks of 5, so the last one may be left out.
  const Case cases[] = {
      {R"({"type":"switchScene","scene":"","revert":false})", R"({"type":"switchScene","scene":"","revert":false})"},
      {R"({"revert":true,"scene":"Main","type":"switchScene"})",
       R"({"type":"switchScene","scene":"Main","revert":true})"},
      {R"({"type":"sourceVisibility","revert":false,"visible":true,"source":"Cam","scene":"S"})",
       R"({"type":"sourceVisibility","scene":"S","source":"Cam","visible":true,"revert":false})"},
      {R"({"type":"filterEnabled","source":"Mic","filter":"Gate","enabled":false,"revert":true,"comment":"x"})",
       R"({"type":"filterEnabled","source":"Mic","filter":"Gate","enabled":false,"revert":true,"comment":"x"})"},
      {R"({"type":"switchScene","scene":"No such scene","revert":true})",
       R"({"type":"switchScene","scene":"No such scene","revert":true})"},
      {R"({"type":"switchScene","scene":"a"})", "error: missing field `revert`"},
      {R"({"type":"sourceVisibility","scene":"s","revert":true})", "error: missing field `source`"},
      {R"({"type":"filterEnabled","source":"s","filter":"f","revert":true})", "error: missing field `enabled`"},
      {R"({"type":"SwitchScene","scene":"a","revert":true})", unknown},
      {R"({"type":null})", "error: invalid type: null, expected variant identifier"},
      {R"({"type":1})", "error: invalid type: integer `1`, expected variant identifier"},
      {"{}", "error: missing field `type`"},
      {"[]", "error: missing field `type`"},
      {"null", "error: invalid type: null, expected internally tagged enum ObsAction"},
      {R"(["filterEnabled","src","f",true,false])",
       R"({"type":"filterEnabled","source":"src","filter":"f","enabled":true,"revert":false})"},
      {R"(["switchScene","a"])",
       "error: invalid length 1, expected struct variant ObsAction::SwitchScene with 3 elements"},
      {R"(["sourceVisibility","a","b",true])",
       "error: invalid length 3, expected struct variant ObsAction::SourceVisibility with 5 elements"},
      {R"(["filterEnabled","a","b",true])",
       "error: invalid length 3, expected struct variant ObsAction::FilterEnabled with 5 elements"},
      {R"(["switchScene","a",true,"o1",1])", "error: invalid length 4, expected 3 elements in sequence"},
      {R"({"type":"sourceVisibility","scene":"s","source":"c","visible":1,"revert":true})",
       "error: invalid type: integer `1`, expected a boolean"},
      {R"({"type":"sourceVisibility","scene":"s","source":"c","visible":"true","revert":true})",
       "error: invalid type: string \"true\", expected a boolean"},
      {R"({"type":"switchScene","scene":null,"revert":true})", "error: invalid type: null, expected a string"},
  };
  for (const Case& c : cases) testing::expect_reads<ObsAction>(c);
  // The value route keeps the later scene, "b", while the text route refuses the repeat.
  testing::expect_routes<ObsAction>({R"({"type":"switchScene","scene":"a","revert":true,"scene":"b"})",
                                     R"({"type":"switchScene","scene":"b","revert":true})",
                                     "error: duplicate field `scene`"});
}

}  // namespace
}  // namespace qb
