/*
 * Sends chat, tip and redemption events through the engine and checks which cards play, in what
 * order, and what the activity log says. An event is matched against the saved cards' triggers,
 * and each match then passes the pause, currency, cooldown and overlay checks that give its
 * outcome. A pending binding comes first: it takes the next redemption for itself, so nothing
 * plays. The fixture keeps one overlay page subscribed and drives time by a manual clock, so waits
 * and expiries happen only when a test advances it.
 */
#include <gtest/gtest.h>

#include "engine/dispatch.hpp"
#include "log/log.hpp"
#include "play_world.hpp"

namespace qb::engine {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// Both cooldowns are zero, so sending the same event again plays again unless a test sets a limit
// of its own.
Item card_with(std::string id, std::vector<Trigger> triggers) {
  Item c = sound_card(std::move(id));
  c.triggers = std::move(triggers);
  c.cooldown_secs = 0;
  c.user_cooldown_secs = 0;
  return c;
}

ChatMessage say(std::string login, std::string text) {
  ChatMessage m;
  m.login = std::move(login);
  // Copied from the member, because the parameter has already been moved from.
  m.display_name = m.login;
  m.text = std::move(text);
  return m;
}

// The message is empty, which a play's source later reports as no message at all.
TipEvent tip(double amount, std::string currency, std::string provider = "streamlabs") {
  return TipEvent{std::move(provider), "ann", "Ann", std::move(currency), "", amount};
}

// Dispatch tests share a world without a viewer limit and with overlapping plays, so one play
// neither blocks nor queues the next.
struct Dispatch : ::testing::Test {
  PlayWorld p;
  // Holds the overlay's receiver open, since without one a play that needs a page ends as
  // "offline". It is optional so that a test can drop it, and declared after the world because it
  // subscribes to the world's overlay.
  std::optional<rt::BroadcastReceiver<OverlayMessage>> page{p.w.overlay.subscribe()};

  void SetUp() override {
    p.settings([](Settings& s) {
      s.viewer_limit_secs = 0;
      s.play_mode = PlayMode::Overlap;
    });
  }
  DispatchResult send(StreamEvent ev, bool wait = true) { return engine_handle_event(p.e, std::move(ev), wait); }
  // Activity entries oldest first.
  std::vector<PlayLogEntry> entries() {
    // The log is newest first; reversing it lets the tests state the order in which things
    // happened.
    auto log = p.log();
    return {log.rbegin(), log.rend()};
  }
  std::vector<std::string> played_ids() {
    std::vector<std::string> ids;
    for (const auto& e : entries())
      if (e.outcome == "played") ids.push_back(e.item_id.value_or(""));
    return ids;
  }
  // The card must exist, as the result is dereferenced unchecked.
  Item stored(const std::string& id) { return *store::store_get_item(*p.w.store, id); }
};

// The binding swallows the redemption whole: no match is counted and nothing is logged, even
// though c2 already listens to r-1. Only the card's trigger list changes, and the windows are told
// once.
TEST_F(Dispatch, RedemptionWhileBindingBindsInsteadOfPlaying) {
  p.save(card_with("c1", {trigger::ChatCommand{"!c1", {}}}));
  p.save(card_with("c2", {trigger::ChannelPoints{"r-1", "Old"}}));
  engine_bind_next_redemption(p.e, "c1");
  EXPECT_EQ(p.status().binding_redemption_for, "c1");
  // Drops the events from the saves and from starting the binding, so the one "library" event
  // counted below belongs to the bind itself.
  p.w.sink->clear();

  EXPECT_EQ(send(ChatRedemption{"viewer", "Viewer", "r-1", "typed"}), DispatchResult{});
  EXPECT_TRUE(entries().empty());  // not even the card that already listens to the reward plays
  EXPECT_TRUE(p.audio->played().empty());
  auto c1 = stored("c1");
  ASSERT_EQ(c1.triggers.size(), 2u);
  // (the store numbers the new trigger after the card's first)
  EXPECT_EQ(c1.triggers.back(), Trigger(trigger::ChannelPoints{"r-1", "Reward r-1", "t2"}));
  EXPECT_EQ(p.w.sink->count("library"), 1u);
  EXPECT_NE(p.w.sink->payloads("library")[0].find("\"Reward r-1\""), std::string::npos);
  EXPECT_EQ(p.status().binding_redemption_for, std::nullopt);
  // Checks the engine's own state as well as the status, since the next redemption is decided by
  // the state.
  p.e.with_state_for_test([&](auto& st) { EXPECT_EQ(st.pending_binding, std::nullopt); });

  // The next redemption of the reward plays both cards.
  auto r = send(ChatRedemption{"viewer", "Viewer", "r-1", ""});
  // Both cards now listen to r-1, so the same event that bound before matches two.
  EXPECT_EQ(r, (DispatchResult{2, {"played", "played"}}));
  EXPECT_EQ(played_ids(), (std::vector<std::string>{"c1", "c2"}));
}

TEST_F(Dispatch, RebindingKeepsOneTriggerPerRewardAtTheEnd) {
  // Eight scalar values of the reward id, not eight bytes.
  const std::string reward =
      "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
      "abcd"
      "efghijklmnop";  // 20 scalars
  // Saving numbers the triggers t1 and t2. Binding the same reward removes t1 and appends the new
  // trigger as t3, so the raid keeps t2 and moves to the front.
  p.save(card_with("c1", {trigger::ChannelPoints{reward, "Mine"}, trigger::Raid{5}}));
  engine_bind_next_redemption(p.e, "c1");
  send(ChatRedemption{"v", "", reward, ""});
  auto c1 = stored("c1");
  ASSERT_EQ(c1.triggers.size(), 2u);
  // Each keeps its own id; the new trigger takes one the card never had.
  EXPECT_EQ(c1.triggers[0], Trigger(trigger::Raid{5, "t2"}));
  // The label takes the first eight characters of the reward id: four accented letters, two bytes
  // each, and "abcd". A cut at eight bytes would stop before the "a".
  EXPECT_EQ(c1.triggers[1], Trigger(trigger::ChannelPoints{reward,
                                                           "Reward \xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
                                                           "abcd",
                                                           "t3"}));
}

TEST_F(Dispatch, BindingToADeletedCardIsConsumedWithAWarning) {
  log::Capture logs;
  // Starting a binding does not check the card; its absence shows only when a redemption arrives,
  // and the binding is used up all the same.
  engine_bind_next_redemption(p.e, "gone");
  EXPECT_EQ(send(ChatRedemption{"v", "", "r", ""}), DispatchResult{});
  EXPECT_TRUE(logs.contains(log::Level::warn, "binding redemption: item gone no longer exists"));
  EXPECT_EQ(p.status().binding_redemption_for, std::nullopt);
  // Cleared by null as well.
  engine_bind_next_redemption(p.e, "x");
  engine_bind_next_redemption(p.e, std::nullopt);
  EXPECT_EQ(p.status().binding_redemption_for, std::nullopt);
}

TEST_F(Dispatch, BindingFailuresAreLoggedAndTheBindingIsGone) {
  p.save(card_with("c1", {trigger::ChannelPoints{"r", "R"}}));
  log::Capture logs;

  // The "library" event cannot reach the windows: the card is bound all the same.
  p.w.sink->fail_with("window gone");
  engine_bind_next_redemption(p.e, "c1");
  EXPECT_EQ(send(ChatRedemption{"v", "", "new-reward", ""}), DispatchResult{});
  EXPECT_TRUE(logs.contains(log::Level::warn, "emitting library: window gone"));
  // The new reward joins the old one: a failed notice does not undo a bind that is already saved.
  EXPECT_EQ(stored("c1").triggers.size(), 2u);
  p.w.sink->fail_with(std::nullopt);

  // library.json cannot be replaced: the save fails, nothing plays, the binding is consumed.
  auto file = p.w.dir.path() / "library.json";
  std::filesystem::remove(file);
  // A folder with something in it cannot be replaced by a file, so the store's final step fails.
  std::filesystem::create_directories(file / "blocker");
  p.w.sink->clear();
  engine_bind_next_redemption(p.e, "c1");
  EXPECT_EQ(send(ChatRedemption{"v", "", "r", ""}), DispatchResult{});
  EXPECT_TRUE(logs.contains(log::Level::warn, "binding redemption: replacing " + file.string()));
  // A failed save must not tell the windows of a change that never happened.
  EXPECT_EQ(p.w.sink->count("library"), 0u);
  EXPECT_TRUE(entries().empty());
  EXPECT_EQ(p.status().binding_redemption_for, std::nullopt);
  // The next redemption of the reward plays the card again.
  EXPECT_EQ(send(ChatRedemption{"v", "", "r", ""}).outcomes, std::vector<std::string>{"played"});
}

TEST_F(Dispatch, CommandArgumentBecomesThePlaysMessage) {
  p.save(card_with("cmd", {trigger::ChatCommand{"!hi", {}}}));
  p.save(card_with("kw", {trigger::ChatKeyword{"hi", {}}}));
  struct Case {
    std::string text;
    std::optional<std::string> cmd_message;
  };
  const Case cases[] = {
      {"!hi  hello there ", "hello there"},
      {"!hi", std::nullopt},
      {"  !HI   ", std::nullopt},
      {"!hi\xE3\x80\x80wow", "wow"},  // U+3000 is white space too
  };
  for (const auto& c : cases) {
    // The log is newest first, so the entries this line adds are the first `log.size() - before`
    // ones.
    auto before = p.log().size();
    send(say("viewer", c.text));
    auto log = p.log();
    ASSERT_GE(log.size(), before + 1) << c.text;
    for (std::size_t i = 0; i < log.size() - before; ++i) {
      const auto& e = log[i];
      auto* tw = std::get_if<TwitchSource>(&e.source);
      ASSERT_TRUE(tw);
      EXPECT_EQ(e.outcome, "played") << c.text;
      // Only the command card cuts the message; a keyword card keeps the whole line.
      if (e.item_id == "cmd") {
        // The text after the command is trimmed at both ends, and if nothing is left the message
        // is absent, not empty. Case and leading spaces do not stop the command from matching.
        EXPECT_EQ(tw->message, c.cmd_message) << c.text;
      }
      if (e.item_id == "kw") {
        EXPECT_EQ(tw->message, std::optional<std::string>(c.text)) << c.text;
      }
    }
  }
}

TEST_F(Dispatch, TipInAnotherCurrencyIsBlockedForEveryMatchingCard) {
  // The stored currency is trimmed and compared without regard to case, so " usd" accepts "USD ".
  p.settings([](Settings& s) { s.tips.currency = " usd"; });
  p.save(card_with("t1", {trigger::Tip{1.0, std::nullopt}}));
  p.save(card_with("t2", {trigger::Tip{2.0, 10.0}}));
  p.save(card_with("big", {trigger::Tip{50.0, std::nullopt}}));

  auto r = test_tip_body(p.e, 5.0, "eur");
  // 5.0 reaches the minimum of t1 and lies within the 2 to 10 of t2, but misses the 50 of the
  // third card. A blocked card still counts as matched and gets its own log entry.
  EXPECT_EQ(r, (DispatchResult{2, {"blocked", "blocked"}}));
  EXPECT_EQ(dispatch_result_to_json(r), R"({"matched":2,"outcomes":["blocked","blocked"]})");
  auto log = entries();
  ASSERT_EQ(log.size(), 2u);
  for (const auto& e : log) {
    EXPECT_EQ(e.outcome, "blocked");
    EXPECT_EQ(e.detail, "tip in EUR is not your tip currency USD");
    // The source keeps the currency as it was sent, while the detail text shows the normalised
    // form.
    EXPECT_EQ(e.source, PlaySource(TipSource{"test", "Quibbet test", 5.0, "eur", "Test tip"}));
  }
  EXPECT_TRUE(p.audio->played().empty());

  EXPECT_EQ(test_tip_body(p.e, 5.0, "USD "), (DispatchResult{2, {"played", "played"}}));
  // Below both minimums, so nothing matches and the currency is not judged.
  EXPECT_EQ(test_tip_body(p.e, 0.5, "USD"), DispatchResult{});
  // A blank currency setting switches the check off.
  p.settings([](Settings& s) { s.tips.currency = "  "; });
  EXPECT_EQ(test_tip_body(p.e, 3.0, "JPY").outcomes, (std::vector<std::string>{"played", "played"}));
}

TEST_F(Dispatch, ExemptViewersSkipTheUserCooldownOthersDoNot) {
  p.settings([](Settings& s) {
    s.twitch.channel = "streamer";
    s.cooldown_exempt_roles = {Role::Mod, Role::Vip};
  });
  auto c = card_with("c", {trigger::ChatKeyword{"go", {}}, trigger::Cheer{1, std::nullopt}});
  // The card's own cooldown stays zero, so a refused second play can only come from the 60 seconds
  // per viewer.
  c.user_cooldown_secs = 60;
  p.save(c);
  struct Case {
    const char* name;
    StreamEvent event;
    bool exempt;
  };
  // Each case starts from a plain message and changes at most one role, under a login of its own,
  // so no case inherits another's cooldown.
  auto msg = [](std::string login, auto set) {
    ChatMessage m = say(std::move(login), "go");
    set(m);
    return m;
  };
  const Case cases[] = {
      {"broadcaster", msg("b1", [](ChatMessage& m) { m.broadcaster = true; }), true},
      {"channel owner", msg("StreamER", [](ChatMessage&) {}), true},
      {"mod", msg("m1", [](ChatMessage& m) { m.moderator = true; }), true},
      {"vip", msg("v1", [](ChatMessage& m) { m.vip = true; }), true},
      {"subscriber", msg("s1", [](ChatMessage& m) { m.subscriber = true; }), false},
      {"plain", msg("p1", [](ChatMessage&) {}), false},
      {"cheer of the broadcaster", ChatCheer{"b2", "", "go", 100}, false},
  };
  // Each event is sent twice without moving the clock: the first always plays, and the second
  // shows whether the viewer is exempt. The channel owner is known by login in any case. A
  // subscriber is refused as that role is not in the list, and a cheer is refused as the event
  // carries no role.
  for (const auto& k : cases) {
    auto first = send(k.event);
    auto second = send(k.event);
    EXPECT_EQ(first.outcomes, std::vector<std::string>{"played"}) << k.name;
    EXPECT_EQ(second.outcomes, std::vector<std::string>{k.exempt ? "played" : "cooldown"}) << k.name;
  }
}

// Entrance cards play ahead of the cards the message itself matches, whatever the saved order, and
// are left out of the returned result. Names match in any case, and an entrance with an empty name
// matches no one.
TEST_F(Dispatch, EntrancesFireOncePerViewerUntilReset) {
  p.save(card_with("hello-a", {trigger::Entrance{"Alice"}}));
  p.save(card_with("chat", {trigger::ChatKeyword{"hey", {}}}));
  p.save(card_with("hello-b", {trigger::Raid{1}, trigger::Entrance{"ALICE"}}));
  p.save(card_with("nobody", {trigger::Entrance{""}}));

  ChatMessage m = say("alice", "hey");
  m.display_name = " ";
  auto r = send(m);
  EXPECT_EQ(r, (DispatchResult{1, {"played"}}));  // entrances are not counted
  EXPECT_EQ(played_ids(), (std::vector<std::string>{"hello-a", "hello-b", "chat"}));
  // The blank display name falls back to the login.
  EXPECT_EQ(entries()[0].source, PlaySource(TwitchSource{"alice", "entrance", std::nullopt, "hey", "alice"}));

  auto count = [&] { return played_ids().size(); };
  send(say("alice", "hey"));
  EXPECT_EQ(count(), 4u);  // only the chat card

  reset_entrances(p.e);
  send(say("alice", "hey"));
  // The reset brings both entrances back: four plays so far plus two entrances and the chat card.
  EXPECT_EQ(count(), 7u);

  // Just under six hours of silence keeps the memory; six hours after the last message clear it.
  p.w.clock.advance(21'599s);
  send(say("alice", "hey"));
  EXPECT_EQ(count(), 8u);
  // The silence is counted from the last message, not from the entrance. Bob's message arrives at
  // exactly six hours and clears the memory, so his single play and Alice's three raise the count
  // from 8 to 12.
  p.w.clock.advance(21'600s);
  send(say("bob", "hey"));
  send(say("alice", "hey"));
  EXPECT_EQ(count(), 12u);
}

TEST_F(Dispatch, WhilePausedEntrancesAreNeitherFiredNorRemembered) {
  p.save(card_with("hello", {trigger::Entrance{"alice"}}));
  p.save(card_with("chat", {trigger::ChatKeyword{"hey", {}}}));
  engine_set_paused(p.e, true);
  EXPECT_EQ(send(say("alice", "hey")), (DispatchResult{1, {"paused"}}));
  // Remembering the viewer while paused would cost her the entrance after resuming, as nothing was
  // shown for it.
  p.e.with_state_for_test([&](auto& st) { EXPECT_TRUE(st.entrances_seen.empty()); });
  engine_set_paused(p.e, false);
  send(say("alice", "hey"));
  EXPECT_EQ(played_ids(), (std::vector<std::string>{"hello", "chat"}));
}

TEST_F(Dispatch, SecondCardOfOneMessageIsNotHeldBackByTheViewerLimit) {
  p.settings([](Settings& s) { s.viewer_limit_secs = 30; });
  p.save(card_with("a", {trigger::ChatKeyword{"hype", {}}}));
  p.save(card_with("b", {trigger::ChatCommand{"hype", {}}}));
  // The limit is judged for the message as a whole: the first card's play must not use up the
  // viewer's turn for the second. The next message within 30 seconds is refused for both.
  EXPECT_EQ(send(say("v", "hype")).outcomes, (std::vector<std::string>{"played", "played"}));
  auto again = send(say("v", "hype"));
  EXPECT_EQ(again.outcomes, (std::vector<std::string>{"cooldown", "cooldown"}));
  // The cards have no cooldown of their own, so the detail shows which rule refused the play.
  EXPECT_EQ(p.log().front().detail, "viewer limit");
}

TEST_F(Dispatch, SourcesOfTheChatVariants) {
  p.save(card_with("cheer", {trigger::Cheer{100, std::nullopt}}));
  p.save(card_with("sub", {trigger::Sub{true}}));
  p.save(card_with("raid", {trigger::Raid{10}}));
  p.save(card_with("reward", {trigger::ChannelPoints{"rw", "R"}}));
  struct Case {
    ChatEvent event;
    TwitchSource source;
  };
  // The amount depends on the kind: 150 for the cheer, 3 from the plain sub's fourth field, 5 from
  // the gift's fifth. A gift drops its text, an empty text becomes no message, and a blank display
  // name falls back to the login.
  const Case cases[] = {
      {ChatCheer{"ann", "Ann", "", 150}, {"ann", "cheer", 150, std::nullopt, "Ann"}},
      {ChatSub{"bo", "  ", "yay", 3, 0, false}, {"bo", "sub", 3, "yay", "bo"}},
      {ChatSub{"cy", "Cy", "ignored", 1, 5, true}, {"cy", "gift", 5, std::nullopt, "Cy"}},
      {ChatRaid{"dee", "Dee", 12}, {"dee", "raid", 12, std::nullopt, "Dee"}},
      {ChatRedemption{"eve", "Eve", "rw", "input"}, {"eve", "redemption", std::nullopt, "input", "Eve"}},
  };
  for (const auto& c : cases) {
    engine_handle_chat_event(p.e, c.event);
    EXPECT_EQ(p.log().front().source, PlaySource(c.source)) << c.source.kind;
    EXPECT_EQ(p.log().front().outcome, "played") << c.source.kind;
  }
  // Two is below the raid card's minimum of ten.
  EXPECT_EQ(send(ChatRaid{"x", "", 2}), DispatchResult{});  // matches nothing
}

TEST_F(Dispatch, RealTipsWaitForAnOverlayPageTestTipsDoNot) {
  // Dropping the only receiver leaves the overlay without a page.
  page.reset();
  ASSERT_EQ(p.w.overlay.receiver_count(), 0u);
  p.save(card_with("t", {trigger::Tip{1.0, std::nullopt}}));

  // A test tip is settled at once: logged as offline and not queued.
  EXPECT_EQ(test_tip_body(p.e, 5.0, "USD"), (DispatchResult{1, {"offline"}}));
  EXPECT_EQ(p.status().queue_len, 0u);
  EXPECT_EQ(p.log().front().outcome, "offline");
  auto logged = p.log().size();

  // A real tip gives the caller the same answer but stays in the queue, and its log entry is
  // written only when its fate is decided.
  EXPECT_EQ(send(tip(5.0, "USD")), (DispatchResult{1, {"offline"}}));
  EXPECT_EQ(p.status().queue_len, 1u);
  EXPECT_EQ(p.log().size(), logged);  // nothing logged while it waits

  auto page2 = p.w.overlay.subscribe();
  // Lets the engine's timed retry run now that a page is there.
  p.w.clock.advance(3s);
  EXPECT_EQ(p.status().queue_len, 0u);
  EXPECT_EQ(p.log().front().outcome, "played");
  EXPECT_EQ(p.log().front().source, PlaySource(TipSource{"streamlabs", "Ann", 5.0, "USD", std::nullopt}));
}

TEST_F(Dispatch, SoundOnlyCardsOnTheStreamDeviceNeverWait) {
  page.reset();
  p.settings([](Settings& s) {
    s.audio.stream = StreamAudio::Device;
    s.audio.stream_device = "Cable";
  });
  p.save(card_with("t", {trigger::Tip{1.0, std::nullopt}}));
  // The sound goes straight to the stream device, so a missing page neither refuses the tip nor
  // holds it in the queue.
  EXPECT_EQ(send(tip(5.0, "USD")), (DispatchResult{1, {"played"}}));
  EXPECT_EQ(p.status().queue_len, 0u);
  ASSERT_EQ(p.audio->played().size(), 1u);
  EXPECT_EQ(p.audio->played()[0].device, "Cable");
}

TEST(TipIds, RepeatsWithinTenMinutesAreDropped) {
  PlayWorld p;
  p.settings([](Settings& s) {
    s.viewer_limit_secs = 0;
    s.play_mode = PlayMode::Overlap;
  });
  // Kept for the whole test: without a page the tips would wait instead of playing, and the count
  // at the end would be off.
  auto page = p.w.overlay.subscribe();
  auto card = sound_card("t");
  card.triggers = {trigger::Tip{1.0, std::nullopt}};
  card.cooldown_secs = 0;
  card.user_cooldown_secs = 0;
  p.save(card);
  // Shares the world's clock, so advancing it also ages the remembered ids.
  TipIdFilter filter(p.w.clock);
  auto deliver = [&](const char* id, const char* provider = "streamlabs") {
    return deliver_tip(p.e, filter, id, tip(2.0, "USD", provider));
  };
  EXPECT_TRUE(deliver("a"));
  EXPECT_FALSE(deliver("a"));
  EXPECT_TRUE(deliver("a", "streamelements"));  // another provider's ids are its own
  // A tip without an id cannot be recognised as a repeat, so both are delivered.
  EXPECT_TRUE(deliver(""));
  EXPECT_TRUE(deliver(""));
  p.w.clock.advance(599s);
  EXPECT_FALSE(deliver("a"));
  p.w.clock.advance(1s);
  // Ten minutes after the first delivery the id is free again. The repeat dropped at 599 seconds
  // did not renew the window, or this one would be dropped too.
  EXPECT_TRUE(deliver("a"));
  std::size_t plays = 0;
  for (const auto& e : p.log()) plays += e.outcome == "played";
  // Two for "a" from streamlabs, one from the other provider and two without an id; dropped
  // repeats leave no play in the log.
  EXPECT_EQ(plays, 5u);
}

}  // namespace
}  // namespace qb::engine
