/*
 * Pins down how text posted by a page becomes a call or an error, and how chosen file names become
 * an answer. Both tests compare whole results, error wording included, so changing a message or a
 * reported column fails here. The reader's cases form a table run through one loop, while the
 * dialog cases call the answer builder directly.
 */
#include <gtest/gtest.h>

#include "shell/bridge_message.hpp"

namespace qb::shell {
namespace {

// Whatever the page posts, the reader gives the id it carries (to answer) or none, and either
// the call or the text that answers it.
TEST(BridgeMessage, ReadsTheCallOnceOrTheErrorThatAnswersIt) {
  // Fields the reader could not fill keep their defaults: no id, an empty cmd, and `{}` for the
  // arguments. In the first row 18446744073709551615, `1.50` and the space after the comma must
  // come back unchanged, so the arguments are passed on as text and not re-serialized.
  struct Case {
    const char* text;
    std::optional<std::int64_t> id;
    const char* cmd;
    const char* args;
    // Null means the call was read without error. Columns count from 1: in `{"id":6,"cmd":"echo"}
    // x` the stray x is character 23.
    const char* error;
  } cases[] = {
      {R"({"id":4,"cmd":"echo","args":{"b":18446744073709551615, "a":[1.50]}})", 4, "echo",
       R"({"b":18446744073709551615, "a":[1.50]})", nullptr},
      {R"({"cmd":"get_status","id":-2})", -2, "get_status", "{}", nullptr},
      {R"({"id":1,"cmd":"open_dialog","args":null,"extra":[{}]})", 1, "open_dialog", "null", nullptr},
      {R"({"id":1,"cmd":"get_status","args":{"x":1e400}})", 1, "get_status", "{}",
       "invalid args `args` for command `get_status`: number out of range at line 1 column 45"},
      {R"({"id":2,"cmd":7})", 2, "", "{}",
       "invalid window call: invalid type: integer `7`, expected a string at line 1 column 16"},
      {R"({"id":3,"cmd":"x\ud83d"})", 3, "", "{}",
       "invalid window call: unexpected end of hex escape at line 1 column 23"},
      {"{\"id\":5,\"cmd\":\"a\xff\"}", 5, "", "{}",
       "invalid window call: invalid unicode code point at line 1 column 17"},
      {R"({"id":6,"cmd":"echo"} x)", 6, "echo", "{}", "invalid window call: trailing characters at line 1 column 23"},
      {R"({"id":1.5,"cmd":"echo"})", std::nullopt, "", "{}",
       "invalid window call: invalid type: floating point `1.5`, expected an integer call id at line 1 column 7"},
      {R"({"cmd":"echo"})", std::nullopt, "echo", "{}", "invalid window call: missing field `id`"},
      {R"([1])", std::nullopt, "", "{}",
       "invalid window call: invalid type: sequence, expected a window call at line 1 column 1"},
      {"", std::nullopt, "", "{}", "invalid window call: EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    auto m = read_bridge_message(c.text);
    EXPECT_EQ(m.id, c.id) << c.text;
    EXPECT_EQ(m.cmd, c.cmd) << c.text;
    EXPECT_EQ(m.args_json, c.args) << c.text;
    EXPECT_EQ(m.error, c.error ? std::optional<std::string>(c.error) : std::nullopt) << c.text;
  }
}

}  // namespace
}  // namespace qb::shell

namespace qb::shell {
namespace {

TEST(BridgeMessage, DialogAnswersCarryUtf8NamesAndRefuseOthers) {
  using Names = std::optional<std::vector<std::string>>;
  EXPECT_EQ(chosen_files_answer(std::nullopt, false), std::pair(true, std::string("null")));
  // Without multiple choice the answer is a bare string holding the first name, even when two are
  // given.
  EXPECT_EQ(chosen_files_answer(Names{{"/tmp/é \"x\".wav", "/b"}}, false),
            std::pair(true, std::string(R"("/tmp/é \"x\".wav")")));
  EXPECT_EQ(chosen_files_answer(Names{{"/a", "/b"}}, true), std::pair(true, std::string(R"(["/a","/b"])")));
  auto refused = chosen_files_answer(Names{{"/a", "/tmp/caf\xe9.wav"}}, true);
  EXPECT_FALSE(refused.first);
  // Only the start is compared, up to the byte that is not UTF-8.
  EXPECT_EQ(refused.second.rfind(R"("the chosen file name is not valid UTF-8: /tmp/caf)", 0), 0u) << refused.second;
}

}  // namespace
}  // namespace qb::shell
