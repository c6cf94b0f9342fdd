// Lists of cards read from text try a quick pass on each card before the careful reader. Every
// input must read alike with the quick pass and without it: the same cards, or the same error
// at the same position.
#include <gtest/gtest.h>

#include "check.hpp"
#include "store/item/item_json.hpp"

namespace qb {
namespace {

struct Read {
  json::Expected<std::vector<Item>> items;
  std::string text;  // the written cards, or "error: " and the message with its position
};

Read read_list(std::string_view text, bool quick) {
  json::TextReader reader(text);
  reader.set_quick_pass(quick);
  Read r{json::read_text<std::vector<Item>>(reader), {}};
  if (r.items) {
    if (auto f = reader.finish(); !f) r.items = json::unexpected(f.error());
  }
  r.text = testing::outcome(r.items);
  return r;
}

// Whether the quick pass alone takes the card text, and where it leaves the reader.
bool quick_takes(std::string_view card) {
  json::TextReader reader(card);
  Item item = default_item();
  return json::detail::quick_read(reader, item) && reader.offset() == card.size();
}

TEST(QuickRead, ReadsEveryCardAsTheCarefulReaderDoes) {
  struct Case {
    std::string_view card;
    bool taken;  // false: the quick pass must hand the card to the careful reader
  };
  const Case cases[] = {
      // The shapes the writers give, members in any order and blanks wherever JSON allows them.
      {R"({"id":"a","name":"Bell","emoji":"🔔","tags":["x","y"],"favorite":true,"sound":{"file":"a.mp3",)"
       R"("volume":0.5,"gainDb":-3,"startMs":0,"endMs":null,"durationMs":1200},"visual":{"source":{"type":"file",)"
       R"("file":"a.gif","kind":"video"},"x":0.25,"y":null,"scale":1e-2,"chromaKey":{"color":"#00ff00"}},)"
       R"("text":{"template":"{user}","style":"caption"},"look":{"bg":"dark","dur":8,"showName":false},)"
       R"("hotkey":"Ctrl+1","triggers":[{"type":"cheer","minBits":4294967295,"maxBits":null},)"
       R"({"type":"chatCommand","command":"!a","roles":["mod","vip"]},{"type":"tip","minAmount":2.5E+1}],)"
       R"("cooldownSecs":0,"userCooldownSecs":60,"license":{"author":"me"},"tts":{"volume":1},)"
       R"("obsActions":[{"type":"switchScene","scene":"S","revert":true}],"createdAt":-9223372036854775808})",
       true},
      {"{}", true},
      {" {\r\n\t\"name\" :\t\"b\" ,\n  \"id\"\n:\n\"a\"\n}", true},
      {R"({"name":"quote\" slash\\ tab\t \u00e9 \ud83d\ude00 é","tags":["\n"]})", true},
      {R"({"name":"é 🔔 then \"quoted\" é","tags":["🔔"]})", true},
      {R"({"visual":{"source":{"type":"preset","preset":"confetti"},"scale":0.0,"x":-0.5}})", true},
      // Doubles: digits and powers of ten exact as doubles, and the rest.
      {R"({"triggers":[{"type":"tip","minAmount":0.1,"maxAmount":-0.0},{"type":"tip","minAmount":1e22,)"
       R"("maxAmount":1e23},{"type":"tip","minAmount":9007199254740993.0,"maxAmount":1234567890123456789.5},)"
       R"({"type":"tip","minAmount":4.9e-324,"maxAmount":1.7976931348623157e308},)"
       R"({"type":"tip","minAmount":0.000000000000000000000000000001,"maxAmount":2.2250738585072011e-308},)"
       R"({"type":"tip","minAmount":1E+0022,"maxAmount":0.30000000000000004441},)"
       R"({"type":"tip","minAmount":0.3,"maxAmount":8.589973e-9}]})",
       true},
      {R"({"sound":{"volume":3.4028235e38,"gainDb":3.4028236e38,"startMs":4294967295}})", true},
      // Handed over: shapes the quick pass leaves to the careful reader.
      {R"({"n\u0061me":"escaped key"})", false},
      {R"({"Name":"unlisted","extra":{"deep":[1,[2,{"x":null}]]},"name":"kept"})", false},
      {R"({"triggers":[{"command":"!late","type":"chatCommand"}]})", false},
      {R"({"triggers":[{"type":"chatCommand","command":"!a","roles":[{"mod":null}]}]})", false},
      {R"(["id","Array form"])", false},
      {R"({"visual":{"source":["preset","confetti",null]}})", false},
      {R"({"createdAt":-0})", false},
      {R"({"createdAt":12345678901234567890})", false},
      {R"({"createdAt":-9223372036854775809})", false},
      {R"({"cooldownSecs":4294967296})", false},
      {R"({"cooldownSecs":1.0})", false},
      {R"({"sound":{"volume":1e400}})", false},
      {R"({"sound":{"volume":7e-10000}})", false},
      {R"({"sound":{"volume":123456789012345678901.5}})", false},
      {R"({"sound":{"volume":01}})", false},
      {R"({"sound":{"volume":1.}})", false},
      {R"({"sound":{"volume":"loud"}})", false},
      {R"({"name":null})", false},
      {R"({"hotkey":nul})", false},
      {R"({"favorite":tru})", false},
      {R"({"name":"a","name":"b"})", false},
      {R"({"triggers":[{"type":"raid","type":"raid","minViewers":1}]})", false},
      {R"({"triggers":[{"type":"raid","minViewers":1,"minViewers":2}]})", false},
      {R"({"triggers":[{"type":"raid"}]})", false},
      {R"({"triggers":[{"type":"Raid","minViewers":1}]})", false},
      {R"({"visual":{"source":{"type":"file","file":"a","kind":"gif"}}})", false},
      {R"({"id":"a",})", false},
      {R"({"id" "a"})", false},
      {R"({"id":"a" "name":"b"})", false},
      {R"({"tags":["a",]})", false},
      {R"({"tags":["a" "b"]})", false},
      {"{\"name\":\"control \x01 byte\"}", false},
      {"{\"name\":\"bad \xff byte\"}", false},
      {R"({"name":"bad \x escape"})", false},
      {R"({"name":"lone \udc00 surrogate"})", false},
      {R"({"id":"a","name":"b)", false},
      {R"({"id":"a")", false},
      {R"({"id":)", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quick_takes(c.card), c.taken) << c.card;
    // The card between others, on lines of its own, so that positions count lines and columns.
    const std::string list = "[\n  {\"id\": \"first\"},\n  " + std::string(c.card) + ",\n  {}\n]";
    const Read quick = read_list(list, true), careful = read_list(list, false);
    EXPECT_EQ(quick.text, careful.text) << c.card;
    if (quick.items && careful.items) {
      EXPECT_EQ(*quick.items, *careful.items) << c.card;
    }
  }
}

// Pretty text whose indents change from line to line: the quick pass's guess of where the next
// key starts, learnt from the indents before, must never skip into one or stop short of it. It
// still takes every card itself, so a wrong guess cannot hide behind the careful reader.
TEST(QuickRead, IndentsThatChangeReadAlike) {
  std::vector<Item> items(4);
  for (std::size_t i = 0; i < items.size(); ++i) {
    items[i].id = "card-" + std::to_string(i);
    items[i].tags = {"a", "b", "c"};
    items[i].sound.emplace().file = "a.mp3";
  }
  // Each line's indent replaced by 0 to 18 spaces that change by `step` a line.
  const auto reindent = [](const std::string& pretty, std::size_t step) {
    std::string text;
    std::size_t line = 0;
    for (std::size_t at = 0; at < pretty.size(); ++line) {
      const std::size_t end = std::min(pretty.find('\n', at), pretty.size());
      const std::size_t body = pretty.find_first_not_of(' ', at);
      text += std::string(line * step % 19, ' ') + pretty.substr(body, end - body) + "\n";
      at = end + 1;
    }
    return text;
  };
  for (const std::size_t step : {1u, 2u, 7u, 17u}) {
    const std::string text = reindent(write_library_json_pretty(items), step);
    const Read quick = read_list(text, true), careful = read_list(text, false);
    EXPECT_EQ(quick.text, careful.text) << step;
    ASSERT_TRUE(quick.items) << step;
    EXPECT_EQ(*quick.items, items) << step;
    const std::string one = reindent(write_library_json_pretty({items[0]}), step);
    const std::size_t open = one.find('{'), close = one.rfind('}');
    EXPECT_TRUE(quick_takes(one.substr(open, close + 1 - open))) << step;
  }
}

TEST(QuickRead, AgreesNearTheNestingLimit) {
  // A card list read where the text already stands deep: its innermost role word is five levels
  // below the list's bracket.
  const std::string card = R"([{"triggers":[{"type":"chatCommand","command":"!a","roles":["mod"]}]}])";
  for (int depth = 100; depth < json::TextReader::kDepthBudget; ++depth) {
    const std::string text = std::string(static_cast<std::size_t>(depth), '[') + card;
    std::string outcomes[2];
    for (bool quick : {true, false}) {
      json::TextReader reader(text);
      reader.set_quick_pass(quick);
      for (int i = 0; i < depth; ++i) ASSERT_TRUE(reader.enter());
      outcomes[quick] = testing::outcome(read_item_list_text(reader));
    }
    EXPECT_EQ(outcomes[true], outcomes[false]) << depth;
  }
}

}  // namespace
}  // namespace qb
