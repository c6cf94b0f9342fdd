/*
 * Tests the path from a raw chat line to an engine event, plus two helpers beside it. A line is
 * first split into tags, nick, command, parameters and trailing text, and the parser then picks
 * the event from the command and tags. The tables compare whole events, so a case also pins the
 * fields it does not set out to test. An empty optional means that the line yields no event.
 */
#include "twitch/irc.hpp"

#include <gtest/gtest.h>

#include "twitch/channel.hpp"

namespace qb::twitch {
namespace {

using engine::ChatCheer;
using engine::ChatEvent;
using engine::ChatMessage;
using engine::ChatRaid;
using engine::ChatRedemption;
using engine::ChatSub;

std::optional<ChatEvent> event_of(std::string_view raw) {
  auto line = split_irc_line(raw);
  if (!line) return std::nullopt;
  return parse_irc_line(*line);
}

TEST(SplitIrcLine, TagsPrefixCommandParamsTrailing) {
  auto line = split_irc_line("@a=x\\sb\\:c\\\\d\\qk;;nokey;a=second :nick!u@host PRIVMSG  #chan  :hi :there\r\n\r\n");
  ASSERT_TRUE(line);
  ASSERT_EQ(line->tags.size(), 3u);
  EXPECT_EQ(line->tags[0].key, "a");
  EXPECT_EQ(line->tags[0].value, "x b;c\\dqk");
  EXPECT_EQ(line->tags[1].key, "nokey");
  EXPECT_EQ(line->tags[1].value, "");
  EXPECT_EQ(line->nick, "nick");
  EXPECT_EQ(line->command, "PRIVMSG");
  EXPECT_EQ(line->params, std::vector<std::string_view>{"#chan"});
  EXPECT_EQ(line->trailing, "hi :there");
  // A lone backslash at the end of a value is dropped.
  EXPECT_EQ(next_irc_token("k=a\\sb\\:c\\\\d\\").value, "a b;c\\d");

  auto ping = split_irc_line("PING :server");
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->command, "PING");
  EXPECT_TRUE(ping->params.empty());
  EXPECT_EQ(ping->trailing, "server");
  EXPECT_EQ(ping->nick, std::nullopt);

  // A line needs a command: tags or a prefix alone, with or without blanks after them, are
  // refused.
  for (const char* bad : {"@a=b", ":prefix", "@a=b :nick ", "", "\r\n\r\n", "@a=b   "})
    EXPECT_FALSE(split_irc_line(bad)) << bad;
}

TEST(IrcTagValue, UnsignedWithOptionalPlus) {
  struct Case {
    const char* value;
    std::optional<std::uint32_t> want;
  };
  // 4294967295 is the largest 32-bit value, and one more gives nothing rather than wrapping round
  // to 0.
  for (auto [value, want] : {Case{"+100", 100}, Case{"0", 0}, Case{"4294967295", 4294967295u}, Case{"4294967296", {}},
                             Case{"-5", {}}, Case{"", {}}, Case{"+", {}}, Case{"1a", {}}}) {
    // The first tag with the key decides. When its value is bad, the later 7 is not used in its
    // place.
    std::vector<IrcTag> tags{{"bits", value}, {"bits", "7"}};
    EXPECT_EQ(irc_tag_value(tags, "bits"), want) << value;
  }
}

// A badge counts even when the plain tag says 0: moderator/1 and founder/0 set the moderator and
// subscriber flags despite mod=0 and subscriber=0. An empty display name falls back to the login,
// and a line without a sender gives no event.
TEST(ParseIrcLine, PrivmsgVariants) {
  struct Case {
    const char* raw;
    std::optional<ChatEvent> want;
  };
  // Bits above zero make a cheer, even with a reward id present; zero bits leave the reward id to
  // decide, and bits that are not a valid number are ignored. Cheer words are taken out of the
  // text when they are letters followed by digits up to the word's end: "Cheer100" and "cheer50"
  // go, while "100", "Cheer" and "PogChamp123abc" stay.
  const Case cases[] = {
      {"@badges=broadcaster/1;display-name=;login=Foo :foo!foo@foo.tmi.twitch.tv PRIVMSG #c :hi",
       ChatMessage{"foo", "foo", "hi", false, true, false, false}},
      {"@mod=0;badges=moderator/1,founder/0;subscriber=0;vip=1;display-name=Ünï :x PRIVMSG #c :yo",
       ChatMessage{"x", "Ünï", "yo", true, false, true, true}},
      {":ÄBC!a@b PRIVMSG #c :\x01"
       "ACTION waves\x01\x01",
       ChatMessage{"äbc", "äbc", "waves", false, false, false, false}},
      {":a PRIVMSG #c :\x01"
       "ACTIONwaves\x01",
       ChatMessage{"a", "a",
                   "\x01"
                   "ACTIONwaves\x01"}},
      {"@bits=+100 :a PRIVMSG #c :Cheer100 great\u3000stream cheer50", ChatCheer{"a", "a", "great stream", 100}},
      {"@bits=5 :a PRIVMSG #c :100 Cheer PogChamp123abc kappa5", ChatCheer{"a", "a", "100 Cheer PogChamp123abc", 5}},
      {"@bits=5;custom-reward-id=r1 :a PRIVMSG #c :Cheer5", ChatCheer{"a", "a", "", 5}},
      {"@bits=0;custom-reward-id=r1 :a PRIVMSG #c :pick me", ChatRedemption{"a", "a", "r1", "pick me"}},
      {"@custom-reward-id= :a PRIVMSG #c", ChatMessage{"a", "a", ""}},
      {"@bits=4294967296 :a PRIVMSG #c :x", ChatMessage{"a", "a", "x"}},
      {"@bits=-5 :a PRIVMSG #c :x", ChatMessage{"a", "a", "x"}},
      {"@bits= :a PRIVMSG #c :x", ChatMessage{"a", "a", "x"}},
      {"@display-name=X PRIVMSG #c :no sender", std::nullopt},
      {":a NOTICE #c :hi", std::nullopt},
      {":a privmsg #c :hi", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(event_of(c.raw), c.want) << c.raw;
}

TEST(ParseIrcLine, UsernoticeVariants) {
  struct Case {
    const char* raw;
    std::optional<ChatEvent> want;
  };
  // Missing or unreadable months count as 1, and so does a gift count of 0. A subgift that carries
  // the community gift id gives no event, even with the id empty. A raid takes its login from
  // msg-param-login, or from login when that is empty, and has 0 viewers when no count is sent.
  // The msg-id is matched with its letter case, so "Sub" gives nothing.
  const Case cases[] = {
      {"@msg-id=resub;msg-param-cumulative-months=abc;login=Bob :tmi USERNOTICE #c :  great  ",
       ChatSub{"bob", "bob", "great", 1, 1, false}},
      {"@msg-id=sub;msg-param-cumulative-months=7;login=bob :tmi USERNOTICE #c",
       ChatSub{"bob", "bob", "", 7, 1, false}},
      {"@msg-id=subgift;msg-param-community-gift-id=;login=bob :tmi USERNOTICE #c", std::nullopt},
      {"@msg-id=subgift;login=bob :tmi USERNOTICE #c :ignored", ChatSub{"bob", "bob", "", 1, 1, true}},
      {"@msg-id=submysterygift;msg-param-mass-gift-count=0;login=bob :tmi USERNOTICE #c",
       ChatSub{"bob", "bob", "", 1, 1, true}},
      {"@msg-id=anonsubmysterygift;msg-param-mass-gift-count=5;login=an :tmi USERNOTICE #c",
       ChatSub{"an", "an", "", 1, 5, true}},
      {"@msg-id=raid;msg-param-login=;login=Raider;msg-param-viewerCount=42 :tmi USERNOTICE #c",
       ChatRaid{"raider", "raider", 42}},
      {"@msg-id=raid;msg-param-login=Other;login=Raider;display-name=R :tmi USERNOTICE #c", ChatRaid{"other", "R", 0}},
      {"@msg-id=Sub;login=bob :tmi USERNOTICE #c", std::nullopt},
      {"@login=bob :tmi USERNOTICE #c", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(event_of(c.raw), c.want) << c.raw;
}

TEST(IsChannelMissingNotice, ByIdOrText) {
  struct Case {
    const char* raw;
    bool missing;
  };
  // Either sign is enough: a known id with any text or none, or a telling phrase under another id
  // or without one.
  for (auto [raw, missing] :
       {Case{"@msg-id=msg_banned :tmi NOTICE #c :x", true}, Case{"@msg-id=msg_channel_suspended :tmi NOTICE #c", true},
        Case{"@msg-id=other :tmi NOTICE #c :This channel does not exist.", true},
        Case{":tmi NOTICE #c :it has been suspended", true},
        Case{"@msg-id=msg_slowmode :tmi NOTICE #c :slow down", false}, Case{":tmi NOTICE #c", false}}) {
    auto line = split_irc_line(raw);
    ASSERT_TRUE(line) << raw;
    EXPECT_EQ(is_channel_missing_notice(*line), missing) << raw;
  }
}

TEST(NormalizeChannelName, Table) {
  struct Case {
    bool enabled;
    const char* channel;
    std::optional<std::string> want;
  };
  // A link is cut down to its first path part, whatever the case of scheme and host. Leading # and
  // @ signs are stripped, and a later # ends the name, so "ÄBC#x" gives "äbc". A name with nothing
  // left, or a disabled setting, gives no channel.
  for (auto [enabled, channel, want] :
       {Case{true, " Foo ", "foo"}, Case{true, "#foo", "foo"}, Case{true, "@foo", "foo"},
        Case{true, "HTTPS://WWW.Twitch.tv/Foo?tab=x", "foo"}, Case{true, "twitch.tv/foo", "foo"},
        Case{true, "http://m.twitch.tv/foo/videos", "foo"}, Case{true, "#@#", {}}, Case{false, "foo", {}},
        Case{true, "ÄBC#x", "äbc"}, Case{true, "   ", {}}})
    EXPECT_EQ(normalize_channel_name(TwitchSettings{enabled, channel}), want) << channel;
}

}  // namespace
}  // namespace qb::twitch
