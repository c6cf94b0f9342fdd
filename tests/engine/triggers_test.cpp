/*
 * Pins which stream events fire which triggers. Small builders make the chat messages, triggers
 * and tips, and one table pairs a trigger with an event and the expected answer from
 * trigger_matches. Both sides hold one of several kinds, so the table also covers pairs whose
 * kinds don't belong together, which must not fire.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/triggers.hpp"

namespace qb::engine {
namespace {

// The login is fixed to "viewer" so that the entrance row names the very person who is chatting
// and still must not fire. The role flags keep their defaults, which the role rows rely on to mean
// a plain viewer.
ChatMessage chat(std::string text) {
  ChatMessage m;
  m.login = "viewer";
  m.text = std::move(text);
  return m;
}
// The four flags go by position: moderator, broadcaster, subscriber, vip.
ChatMessage with_flags(std::string text, bool mod, bool broadcaster, bool sub, bool vip) {
  auto m = chat(std::move(text));
  m.moderator = mod;
  m.broadcaster = broadcaster;
  m.subscriber = sub;
  m.vip = vip;
  return m;
}
// An empty role list means anyone may fire the trigger.
Trigger command(std::string c, std::vector<Role> roles = {}) {
  return trigger::ChatCommand{std::move(c), std::move(roles)};
}
Trigger keyword(std::string k, std::vector<Role> roles = {}) {
  return trigger::ChatKeyword{std::move(k), std::move(roles)};
}
// Both bounds are inclusive and no max means no upper limit: with 100 to 500, the amounts 100 and
// 500 fire, 99 and 501 don't.
Trigger cheer(std::uint32_t min, std::optional<std::uint32_t> max) { return trigger::Cheer{min, max}; }
Trigger tip(double min, std::optional<double> max) { return trigger::Tip{min, max}; }
// The amount comes last in TipEvent, after the currency and an empty message.
TipEvent tip_of(double amount) { return TipEvent{"streamlabs", "bob", "Bob", "USD", "", amount}; }

TEST(TriggerMatches, Table) {
  struct Case {
    const char* name;
    Trigger trigger;
    StreamEvent event;
    bool fires;
  };
  // A command must equal the first word of the message, ignoring case, and is not trimmed itself,
  // so "!hype " can't match. A keyword is trimmed and may stand anywhere, but letters, digits and
  // underscores next to it rule a hit out. After a rejected hit the search must move on by one
  // character, not by the keyword's length: in "aha ha ha", "ha ha" at index 1 follows a letter,
  // and the good hit at index 4 overlaps it. NaN compares false with any bound, so a check that
  // merely rejects amounts below the minimum would let it fire.
  const Case cases[] = {
      // commands
      {"exact command", command("!hype"), chat("!hype"), true},
      {"command upper case and more words", command("!hype"), chat("!HYPE now"), true},
      {"leading white space", command("!hype"), chat("   \t!Hype"), true},
      {"trailing punctuation", command("!hype"), chat("!hype!"), false},
      {"longer word", command("!hype"), chat("!hypenow"), false},
      {"second word", command("!hype"), chat("go !hype"), false},
      {"command with trailing space", command("!hype "), chat("!hype"), false},
      {"empty command", command(""), chat(""), false},
      {"blank message", command("!hype"), chat("  \u3000 "), false},
      {"unicode lower-casing", command("!ÄRGER"), chat("!ärger"), true},
      {"ideographic space ends the word", command("!hi"), chat("!hi\u3000there"), true},
      // keywords
      {"keyword before punctuation", keyword("gg"), chat("GG!"), true},
      {"keyword as second word", keyword("gg"), chat("good gg"), true},
      {"keyword alone", keyword("gg"), chat("gg"), true},
      {"keyword inside a word", keyword("gg"), chat("ggwp"), false},
      {"underscore is a word character", keyword("gg"), chat("gg_ez"), false},
      {"digit before", keyword("gg"), chat("1gg"), false},
      {"accented letter before", keyword("gg"), chat("égg"), false},
      {"keyword of spaces", keyword("   "), chat("   "), false},
      {"keyword trimmed", keyword("  gg "), chat("nice gg"), true},
      {"phrase with one space", keyword("good game"), chat("that was a GOOD GAME"), true},
      {"phrase with two spaces in message", keyword("good game"), chat("good  game"), false},
      {"no whole word in aaa", keyword("aa"), chat("aaa"), false},
      {"overlap after rejected occurrence", keyword("ha ha"), chat("aha ha ha"), true},
      {"repeated phrase overlap", keyword("gg gg"), chat("ggg gg gg"), true},
      // roles
      {"mod role, moderator", command("!x", {Role::Mod}), with_flags("!x", true, false, false, false), true},
      {"mod role, broadcaster", command("!x", {Role::Mod}), with_flags("!x", false, true, false, false), true},
      {"mod role, vip only", command("!x", {Role::Mod}), with_flags("!x", false, false, false, true), false},
      {"no roles, anyone", command("!x"), chat("!x"), true},
      {"sub or vip, subscriber", keyword("hi", {Role::Sub, Role::Vip}), with_flags("hi", false, false, true, false),
       true},
      {"sub or vip, plain viewer", keyword("hi", {Role::Sub, Role::Vip}), chat("hi"), false},
      // cheers
      {"cheer at min", cheer(100, 500), ChatCheer{"u", "U", "", 100}, true},
      {"cheer at max", cheer(100, 500), ChatCheer{"u", "U", "", 500}, true},
      {"cheer below", cheer(100, 500), ChatCheer{"u", "U", "", 99}, false},
      {"cheer above", cheer(100, 500), ChatCheer{"u", "U", "", 501}, false},
      {"cheer no max", cheer(100, std::nullopt), ChatCheer{"u", "U", "", 1000000}, true},
      {"cheer trigger on chat", cheer(0, std::nullopt), chat("cheer100"), false},
      // redemptions
      {"reward id", Trigger{trigger::ChannelPoints{"abc-123", "x"}}, ChatRedemption{"u", "U", "abc-123", ""}, true},
      {"reward id case differs", Trigger{trigger::ChannelPoints{"abc-123", "x"}},
       ChatRedemption{"u", "U", "ABC-123", ""}, false},
      {"empty reward id", Trigger{trigger::ChannelPoints{"", "x"}}, ChatRedemption{"u", "U", "", ""}, false},
      // subscriptions
      {"sub, not a gift", Trigger{trigger::Sub{false}}, ChatSub{"u", "U", "", 3, 0, false}, true},
      {"sub, gift refused", Trigger{trigger::Sub{false}}, ChatSub{"u", "U", "", 0, 5, true}, false},
      {"sub, gift allowed", Trigger{trigger::Sub{true}}, ChatSub{"u", "U", "", 0, 5, true}, true},
      // raids
      {"raid min 0", Trigger{trigger::Raid{0}}, ChatRaid{"u", "U", 0}, true},
      {"raid below", Trigger{trigger::Raid{10}}, ChatRaid{"u", "U", 9}, false},
      // tips
      {"tip at min", tip(5, std::nullopt), tip_of(5), true},
      {"tip below min", tip(5, std::nullopt), tip_of(4.99), false},
      {"tip at max", tip(5, 20.0), tip_of(20), true},
      {"tip above max", tip(5, 20.0), tip_of(20.01), false},
      {"tip not a number", tip(0, std::nullopt), tip_of(std::nan("")), false},
      {"tip trigger on cheer", tip(0, std::nullopt), ChatCheer{"u", "U", "", 5}, false},
      // entrances never fire here
      {"entrance", Trigger{trigger::Entrance{"viewer"}}, chat("hello"), false},
  };
  // The name is printed on failure, since several rows differ in a single flag or character.
  for (const auto& c : cases) EXPECT_EQ(trigger_matches(c.trigger, c.event), c.fires) << c.name;
}

}  // namespace
}  // namespace qb::engine
