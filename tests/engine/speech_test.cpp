/*
 * Pins how an item's template and a viewer's message become the text that is spoken. Two tables
 * cover cutting and cleaning on their own, and the last test runs build_speech_text with settings,
 * where nullopt means there is nothing to speak. That test changes one Settings object as it goes,
 * so its blocks depend on their order.
 */
#include <gtest/gtest.h>

#include "engine/speech_clean.hpp"
#include "engine/speech_text.hpp"

namespace qb::engine {
namespace {

TEST(TruncateText, Table) {
  struct Case {
    const char* in;
    std::size_t n;
    const char* out;
  };
  // Lengths count characters, not bytes: ten é take 20 bytes yet fit a limit of 10. A cut inside a
  // word goes back to the last space, so "hello worl" becomes "hello"; with no space to go back
  // to, the cut is hard.
  const Case cases[] = {
      {"hello world again", 10, "hello"}, {"hello world", 5, "hello"},      {"abcdefghijkl", 10, "abcdefghij"},
      {" abcdefghijkl", 10, ""},          {"abcdefgh  ", 10, "abcdefgh  "}, {"éééééééééé", 10, "éééééééééé"},
      {"🔔🔔🔔🔔🔔🔔🔔🔔🔔🔔🔔", 10, "🔔🔔🔔🔔🔔🔔🔔🔔🔔🔔"},  {"ab  cd efghij", 8, "ab  cd"},
  };
  for (const auto& c : cases) EXPECT_EQ(truncate_text(c.in, c.n), c.out) << c.in;
}

TEST(SanitizeSpeechText, Table) {
  struct Case {
    const char* in;
    std::vector<std::string> blocked;
    const char* out;
  };
  // A blocked entry matches across punctuation and look-alike digits ("b.a.d w0rd") but not inside
  // a longer word ("first class"). Runs are cut to three, digits too, so 1000000 becomes 1000.
  const Case cases[] = {
      {"Hello [[note]] world", {}, "Hello world"},
      {"Hello [[note", {}, "Hello"},
      {"a ]] b", {}, "a ]] b"},
      {"see Mr.Smith now", {}, "see now"},
      {"look (https://x.io/a) here", {}, "look here"},
      {"e.g. 3.14 www.x.com ok", {}, "e.g. 3.14 ok"},
      {"BAD WORD", {"bad word"}, ""},
      {"so b.a.d w0rd here", {"bad word"}, "so here"},
      {"bad-word", {"bad word"}, ""},
      {"badword", {"bad word"}, ""},
      {"first class", {"ass"}, "first class"},
      {"Ass!", {"ass"}, "!"},
      {"bad word stuff", {"bad", "bad word"}, "stuff"},
      {"keep !!! this", {"!!!"}, "keep !!! this"},
      {"BAAAAAD!!!!!!", {}, "BAAAD!!!"},
      {"1000000", {}, "1000"},
      {"  spaced   out\ttext ", {}, "spaced out text"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_speech_text(c.in, c.blocked), c.out) << c.in;
}

TEST(BuildSpeechText, Table) {
  Item speaking;
  speaking.name = "Horn";
  speaking.tts = TtsSpec{"{user} says {message}", "", 1.0f};
  Settings settings;
  TwitchSource chat{"bob", "chat", std::nullopt, std::string(600, 'x'), ""};

  Item silent = speaking;
  silent.tts.reset();
  EXPECT_EQ(build_speech_text(silent, ManualSource{}, settings), std::nullopt);

  // Only the message is cut: the template around it still speaks in full.
  auto long_text = build_speech_text(speaking, chat, settings);
  ASSERT_TRUE(long_text);
  EXPECT_EQ(*long_text, "bob says xxx");  // the cut message is one run, shortened to three
  Item plain = speaking;
  plain.tts->template_text = "{user} wrote a long line for {item}: {message}";
  std::string many;
  for (int i = 0; i < 200; ++i) many += "ab ";
  TwitchSource words{"bob", "chat", std::nullopt, many, ""};
  auto cut = build_speech_text(plain, words, settings);
  ASSERT_TRUE(cut);
  EXPECT_GT(cut->size(), 120u);
  // The first 120 characters of the repeated "ab " end in a space, which is dropped: 40 "ab" and
  // 39 spaces make 119.
  EXPECT_EQ(cut->size(), std::string("bob wrote a long line for Horn: ").size() + 119);

  struct Limit {
    std::uint32_t max_chars;
    std::size_t kept;
  };
  // A limit of 5 is raised to 10 and one of 2000 lowered to 500.
  for (auto [max, kept] : {Limit{5, 10}, Limit{2000, 500}, Limit{50, 50}}) {
    settings.tts.max_chars = max;
    Item m = speaking;
    m.tts->template_text = "{message}";
    std::string msg;
    // Cycling a, b, c gives no spaces and no runs, so only the limit can change the length.
    for (int i = 0; i < 700; ++i) msg += static_cast<char>('a' + i % 3);
    auto out = build_speech_text(m, TwitchSource{"b", "chat", std::nullopt, msg, ""}, settings);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->size(), kept) << max;
  }
  settings.tts.max_chars = 120;

  Item blank = speaking;
  blank.tts->template_text = "  {amount}  ";
  EXPECT_EQ(build_speech_text(blank, HotkeySource{}, settings), std::nullopt);
  // The manual source's user renders as "Quibbet", so blocking that word leaves nothing to say.
  settings.tts.blocked_words = {"quibbet"};
  Item manual = speaking;
  manual.tts->template_text = "{user}";
  EXPECT_EQ(build_speech_text(manual, ManualSource{}, settings), std::nullopt);
}

}  // namespace
}  // namespace qb::engine
