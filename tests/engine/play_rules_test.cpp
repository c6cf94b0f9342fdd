/*
 * Runs plays through a test engine and checks what comes back: the outcome, its detail, the play
 * id, the log entry and, where it matters, the cooldown maps and the queue. A typical test builds
 * its own world, saves a card, subscribes to the overlay to stand in for an open page, and then
 * plays the card from some source. The receiver has to stay in scope, because without a page many
 * plays end as offline. Time moves by explicit clock steps, so the remaining seconds can be
 * checked exactly. The later tests cover clip windows, the pause switch, stopping live plays and
 * small helpers.
 */
#include <gtest/gtest.h>

#include "play_world.hpp"

namespace qb::engine {
namespace {

using namespace testing;

TEST(PlayRules, PauseLetsOnlyManualTipServiceAndTestTipsThrough) {
  PlayWorld p;
  auto card = p.save(sound_card("c"));
  auto page = p.w.overlay.subscribe();
  engine_set_paused(p.e, true);
  // Cleared after the pause switch, so that the zero count below covers just the refused play and
  // not the switch itself.
  p.w.sink->clear();

  auto r = p.play(card, HotkeySource{});
  EXPECT_EQ(r.outcome, "paused");
  EXPECT_EQ(r.play_id, std::nullopt);
  EXPECT_EQ(p.w.sink->count("status"), 0u);  // the pause rule publishes nothing
  // The refusal still reaches the log, whose newest entry is at the front.
  EXPECT_EQ(p.log().front().outcome, "paused");

  struct Case {
    PlaySource source;
    const char* outcome;
  };
  // The test tip is matched with exact case: "test" plays during a pause, while "Test" is held
  // back like an ordinary tip.
  const Case cases[] = {
      {ManualSource{}, "played"},          {TruneSource{1, "ann", 500, "USD", std::nullopt, false}, "played"},
      {tip_from("bob", "test"), "played"}, {tip_from("bob", "Test"), "paused"},
      {tip_from("bob"), "paused"},         {chat_from("bob"), "paused"},
      {plays::RemoteSource{}, "paused"},   {plays::ApiSource{}, "paused"},
  };
  for (const auto& c : cases) EXPECT_EQ(p.play(card, c.source).outcome, c.outcome) << source_type(c.source);
}

TEST(PlayRules, RefusalTable) {
  struct Case {
    const char* name;
    std::function<void(PlayWorld&)> setup;
    Item card;
    PlaySource source;
    bool page;
    const char* outcome;
    const char* detail;
    std::optional<bool> started = std::nullopt;  // none: every outcome but a refusal starts a play
  };
  // Takes the card by value, so the licence lands on a copy that belongs to one row.
  auto own = [](Item c, const char* license) {
    c.license = LicenseInfo{"", "", license, ""};
    return c;
  };
  auto none = [](PlayWorld&) {};
  auto blocked = [](PlayWorld& p) { p.settings([](Settings& s) { s.blocked_users = {"Bob"}; }); };
  auto safe = [](PlayWorld& p) { p.settings([](Settings& s) { s.safe_mode = true; }); };
  // With sound sent to a device, a sound-only card no longer needs a page; an image still does.
  auto device = [](PlayWorld& p) {
    p.settings([](Settings& s) {
      s.audio.stream = StreamAudio::Device;
      s.audio.stream_device = "Cable";
    });
  };
  // Blocked names match whole and without regard to case: the entry "Bob" stops BOB, and the
  // detail shows the name in lower case, but "bo" passes. Licences are matched with exact case, so
  // "own" plays and "Own" is refused, as is a card with no licence. Safe mode stops manual plays
  // too, although the block list does not.
  const Case cases[] = {
      {"blocked user, any case", blocked, sound_card("c"), chat_from("BOB"), true, "blocked", "user bob is blocked"},
      {"blocked user entry longer", blocked, sound_card("c"), chat_from("bo"), true, "played", ""},
      {"block list never for manual", blocked, sound_card("c"), ManualSource{}, true, "played", ""},
      {"safe mode CC0", safe, own(sound_card("c"), "CC0"), HotkeySource{}, true, "played", ""},
      {"safe mode Own", safe, own(sound_card("c"), "Own"), HotkeySource{}, true, "blocked", "VOD-safe"},
      {"safe mode own", safe, own(sound_card("c"), "own"), HotkeySource{}, true, "played", ""},
      {"safe mode no licence", safe, sound_card("c"), HotkeySource{}, true, "blocked", "VOD-safe"},
      {"safe mode manual too", safe, sound_card("c"), ManualSource{}, true, "blocked", "VOD-safe"},
      // The streamer's own play is heard on the speakers instead; a viewer's is not played.
      {"no page, sound to overlay", none, sound_card("c"), HotkeySource{}, false, "offline", "err.play.localOnly",
       false},
      {"no page, a click's sound", none, sound_card("c"), ManualSource{}, false, "offline", "err.play.localOnly",
       false},
      {"no page, a viewer's sound", none, sound_card("c"), chat_from("ann"), false, "offline", "err.play.noOverlay"},
      {"no page, sound to device", device, sound_card("c"), HotkeySource{}, false, "played", ""},
      {"no page, sound and image to device", device, sound_image_card("c"), HotkeySource{}, false, "offline",
       "err.play.localOnly"},
      {"no page, image only", device, image_card("c"), HotkeySource{}, false, "offline", "err.play.noOverlay"},
      {"no page, manual image", none, image_card("c"), ManualSource{}, false, "played", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh world for each row keeps settings, cooldowns and log entries from leaking into the
    // next one.
    PlayWorld p;
    c.setup(p);
    auto card = p.save(c.card);
    // The optional keeps the subscription alive until the end of the row, and leaves it out
    // entirely when the row has no page.
    std::optional<rt::BroadcastReceiver<OverlayMessage>> page;
    if (c.page) page.emplace(p.w.overlay.subscribe());
    auto r = p.play(card, c.source);
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.detail, c.detail);
    EXPECT_EQ(p.log().front().outcome, c.outcome);
    // An explicit value in the row wins. Otherwise a play id is expected unless the outcome is
    // blocked or offline, with localOnly as the exception: sound and image to a device is offline
    // for the image, yet its sound starts and has an id. The two rows with sound bound for the
    // overlay override this with false.
    EXPECT_EQ(r.play_id.has_value(),
              c.started.value_or((std::string(c.outcome) != "blocked" && std::string(c.outcome) != "offline") ||
                                 std::string(c.detail).find("localOnly") != std::string::npos));
  }
}

TEST(PlayRules, APlayItsCallerRetriesWaitsForTheOverlay) {
  PlayWorld p;
  auto card = p.save(sound_card("c"));
  PlaySource tip = TruneSource{4, "Ann", 450, "eur", std::nullopt, false};
  // The two requests differ only in the last field: true gives the waiting detail, false the final
  // one. The outcome is offline with no page open.
  auto r = request_play(p.e, PlayRequest{card, tip, false, false, std::nullopt, true});
  EXPECT_EQ(r.outcome, "offline");
  EXPECT_EQ(r.detail, "err.play.waitingOverlay");
  EXPECT_EQ(p.log().front().detail, "err.play.waitingOverlay");
  EXPECT_EQ(request_play(p.e, PlayRequest{card, tip, false, false, std::nullopt, false}).detail, "err.play.noOverlay");
}

TEST(PlayRules, ManualImageWithoutPageReportsOffline) {
  PlayWorld p;
  auto card = p.save(image_card("c"));
  // This entry point returns one string, with the detail after a colon if there is one. It says
  // offline for a manual image without a page, where the table above gets "played" from the
  // ordinary play call.
  EXPECT_EQ(engine_play_manual(p.e, card), "offline");
  p.settings([](Settings& s) { s.safe_mode = true; });
  EXPECT_EQ(engine_play_manual(p.e, card), "blocked:VOD-safe");
}

TEST(PlayRules, CardAndViewerCooldowns) {
  PlayWorld p;
  // Overlap mode lets a new play start beside one still running, so "queued" cannot stand in for
  // the expected outcome.
  p.settings([](Settings& s) { s.play_mode = PlayMode::Overlap; });
  auto page = p.w.overlay.subscribe();
  auto card = p.save(sound_card("c"));  // cooldown 10 s, per viewer 60 s
  EXPECT_EQ(p.play(card, chat_from("ann")).outcome, "played");
  p.w.clock.advance(std::chrono::milliseconds(3500));

  // Only the three maps compared below are filled in; the rest of this state stays at its
  // defaults.
  EngineState before;
  p.e.with_state_for_test([&](auto& st) {
    before.item_cooldowns = st.item_cooldowns;
    before.user_cooldowns = st.user_cooldowns;
    before.viewer_limits = st.viewer_limits;
  });
  // The card is free at 10 s and the clock stands at 3.5 s, so 6.5 s remain and are shown as 7.
  auto r = p.play(card, chat_from("zed"));
  EXPECT_EQ(r.outcome, "cooldown");
  EXPECT_EQ(r.detail, "7s left");
  // Ann's own 60 s cooldown is also running, but the viewer limit is reported ahead of it.
  EXPECT_EQ(p.play(card, chat_from("ann")).detail, "viewer limit");
  p.e.with_state_for_test([&](auto& st) {  // refusals change no map
    EXPECT_EQ(st.item_cooldowns, before.item_cooldowns);
    EXPECT_EQ(st.user_cooldowns, before.user_cooldowns);
    EXPECT_EQ(st.viewer_limits, before.viewer_limits);
  });
  // A tip is not held back by the card cooldown, but refreshes it.
  EXPECT_EQ(p.play(card, tip_from("tipper")).outcome, "played");
  p.w.clock.advance(std::chrono::seconds(7));
  // The tip at 3.5 s moved the card's end to 13.5 s. At 10.5 s exactly 3 s remain, shown as 4: the
  // text is whole seconds plus one, even with no fraction.
  EXPECT_EQ(p.play(card, chat_from("zed")).detail, "4s left");
  // An exempt viewer skips the viewer limit and the per-user cooldown, not the card cooldown.
  p.w.clock.advance(std::chrono::seconds(4));
  EXPECT_EQ(p.play(card, chat_from("ann"), true).outcome, "played");
  p.w.clock.advance(std::chrono::seconds(11));
  // The clock is at 25.5 s and the card's cooldown from the exempt play ended at 24.5 s. What
  // remains is Ann's cooldown from her first play, 60 - 25.5 = 34.5 s. Had the exempt play at 14.5
  // s restarted it, 49 s would be left.
  EXPECT_EQ(p.play(card, chat_from("ann")).detail, "35s left");
}

// The viewer limit holds back a viewer's chat commands only: a cheer, a channel-points
// redemption or a sub inside it plays, and none of them starts the limit for the next chat play.
TEST(PlayRules, OnlyChatMeetsAndStartsTheViewerLimit) {
  const char* paid[] = {"cheer", "redemption", "sub", "gift"};
  for (const char* kind : paid) {
    SCOPED_TRACE(kind);
    PlayWorld p;
    p.settings([](Settings& s) { s.play_mode = PlayMode::Overlap; });
    auto page = p.w.overlay.subscribe();
    // A different card for each play keeps card cooldowns out of the way, so a refusal can come
    // only from the viewer limit.
    auto card = [&](const char* id) { return p.save(sound_card(id)); };
    auto from = [&](const char* user) { return TwitchSource{user, kind, 100u, std::nullopt, ""}; };
    EXPECT_EQ(p.play(card("a"), chat_from("ann")).outcome, "played");
    EXPECT_EQ(p.play(card("b"), from("Ann")).outcome, "played") << "a paid play inside the limit";
    EXPECT_EQ(p.play(card("c"), chat_from("ann")).detail, "viewer limit") << "the chat line still counts";
    EXPECT_EQ(p.play(card("d"), from("bob")).outcome, "played");
    EXPECT_EQ(p.play(card("e"), chat_from("bob")).outcome, "played") << "the paid play started no limit";
  }
}

// While both run, a viewer is told the longer of the card's cooldown and their own.
TEST(PlayRules, TheViewersLongerCooldownIsTheTimeLeft) {
  PlayWorld p;
  p.settings([](Settings& s) {
    s.play_mode = PlayMode::Overlap;
    // Zero switches the viewer limit off; otherwise Ann would be told "viewer limit" and the
    // cooldowns would not be compared.
    s.viewer_limit_secs = 0;
  });
  auto page = p.w.overlay.subscribe();
  auto card = p.save(sound_card("c"));  // cooldown 10 s, per viewer 60 s
  EXPECT_EQ(p.play(card, chat_from("ann")).outcome, "played");
  p.w.clock.advance(std::chrono::milliseconds(1500));
  EXPECT_EQ(p.play(card, chat_from("zed")).detail, "9s left");
  // For Ann the card has 8.5 s left and her own cooldown 58.5 s, so the longer one is shown. Zed
  // has only the card's.
  EXPECT_EQ(p.play(card, chat_from("ann")).detail, "59s left");
}

TEST(PlayRules, QueueModeLimitTipsAndHotkeys) {
  PlayWorld p;
  p.settings([](Settings& s) {
    s.play_mode = PlayMode::Queue;
    s.max_queue = 1;  // the store keeps it at least 1
  });
  auto page = p.w.overlay.subscribe();
  auto a = p.save(sound_card("a"));
  auto b = p.save(sound_card("b"));
  auto c = p.save(sound_card("c"));
  EXPECT_EQ(p.play(a, chat_from("ann")).outcome, "played");
  // This play fills the single queue place, which is why the next chat play is dropped.
  EXPECT_EQ(p.play(c, chat_from("cid")).outcome, "queued");
  auto dropped = p.play(b, chat_from("bob"));
  EXPECT_EQ(dropped.outcome, "dropped");
  EXPECT_EQ(dropped.detail, "queue full (1)");
  EXPECT_EQ(p.play(b, tip_from("tipper")).outcome, "queued");  // tips queue past the limit
  EXPECT_EQ(p.play(b, HotkeySource{}).outcome, "played");      // overlaps
  // The queue holds c from chat and b from the tip; the hotkey's b runs beside a without taking a
  // place.
  EXPECT_EQ(p.status().queue_len, 2u);
  EXPECT_EQ(p.status().playing, (std::vector<std::string>{"a", "b"}));
}

TEST(PlayRules, UnknownIdIsAnErrorAndNotLogged) {
  PlayWorld p;
  auto r = play_item_by_id(p.e, "nope", HotkeySource{}, false);
  // Asserted rather than expected, so that error() is read only when there is an error.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "unknown item nope");
  EXPECT_TRUE(p.log().empty());
}

TEST(PlayRules, InterruptModeReportsEveryDiscardedQueuedPlay) {
  PlayWorld p;
  p.settings([](Settings& s) { s.play_mode = PlayMode::Interrupt; });
  auto page = p.w.overlay.subscribe();
  auto a = p.save(sound_card("a"));
  auto b = p.save(sound_card("b"));
  auto c = p.save(sound_card("c"));
  EXPECT_EQ(p.play(a, HotkeySource{}).outcome, "played");
  // No play with this id exists to finish, so the tips below stay queued instead of starting.
  p.e.with_state_for_test([&](auto& st) {
    st.current = "running";  // an interrupt-source play is current
  });
  EXPECT_EQ(p.play(b, tip_from("tipper")).outcome, "queued");
  EXPECT_EQ(p.play(c, tip_from("tipper")).outcome, "queued");
  // Newest first: queueing c discards b, and the drop is logged before c's own entry.
  auto log = p.log();
  EXPECT_EQ(log[0].outcome, "queued");
  EXPECT_EQ(log[1].outcome, "dropped");
  EXPECT_EQ(log[1].item_id, "b");
  EXPECT_EQ(log[1].detail, "interrupted by a newer play");
  // A discarded play returns the cooldown it took when queued, so b is not held back for a play
  // nobody heard. The newer c keeps its own.
  p.e.with_state_for_test([&](auto& st) {
    EXPECT_FALSE(st.item_cooldowns.contains("b"));  // given back
    EXPECT_TRUE(st.item_cooldowns.contains("c"));
    EXPECT_EQ(st.queue.size(), 1u);
  });
}

TEST(PlayGain, WindowsAndRouteGain) {
  Item card = sound_card("c");
  card.sound->start_ms = 1000;
  auto clips = play_gain(card, 0.5f, 5000, std::nullopt, 0.8f);
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_EQ(clips[0].start_ms, 1000u);
  EXPECT_EQ(clips[0].end_ms, 6000u);
  // The play gain times the route gain: 0.5 * 0.8. The window above is the start plus the
  // duration, 1000 + 5000.
  EXPECT_FLOAT_EQ(clips[0].gain, 0.4f);
  // An explicit end replaces the later one that the duration would give, 6000.
  card.sound->end_ms = 3000;
  EXPECT_EQ(play_gain(card, 1, 5000, std::nullopt, 1)[0].end_ms, 3000u);
  // Ten below the maximum plus 5000 would wrap round to 4989, an end before the start; the sum
  // stops at the maximum instead.
  card.sound->start_ms = UINT32_MAX - 10;
  card.sound->end_ms.reset();
  EXPECT_EQ(play_gain(card, 1, 5000, std::nullopt, 1)[0].end_ms, UINT32_MAX);
  auto with_speech = play_gain(card, 0.5f, 5000, SpeechWindow{"tts-x.wav", 0.5f, 1200}, 2.0f);
  ASSERT_EQ(with_speech.size(), 2u);
  // Speech comes after the card's sound and has its own window, from 0 to its 1200 ms, whatever
  // the card's start and duration.
  EXPECT_EQ(with_speech[1], (RouteClip{"tts-x.wav", 0, 1200, 0.5f}));
}

}  // namespace
}  // namespace qb::engine

namespace qb::engine {
namespace {

using namespace testing;

TEST(PlayHelpers, PauseSwitchPublishesAndRelabelsTheTray) {
  // Declared before the world, so it outlives the callback that holds a reference to it.
  std::vector<std::string> relabels;
  EnginePorts ports;
  ports.set_tray_language = [&](const std::string& lang) { relabels.push_back(lang); };
  EngineWorld w(std::move(ports));
  engine_set_paused(*w.engine, true);
  EXPECT_TRUE(w.engine->is_paused());
  EXPECT_TRUE(status::status_snapshot(*w.hub).paused);
  // Exactly one call: building the world relabels nothing, and the switch does so once.
  EXPECT_EQ(relabels.size(), 1u);
}

TEST(PlayHelpers, StopLivePlaysTakesBackTipServicePlays) {
  PlayWorld p;
  p.settings([](Settings& s) { s.play_mode = PlayMode::Queue; });
  auto page = p.w.overlay.subscribe();
  auto card = p.save(image_card("l"));
  TruneSource alert{9, "ann", 500, "USD", std::nullopt, false};
  auto first = p.play(card, alert);
  // Sets up by hand a queued play from the same alert, one from chat, and a waiting speech answer
  // for the running play.
  p.e.with_state_for_test([&](auto& st) {
    st.queue.push_back(QueuedPlay{"l", std::nullopt, alert});
    st.queue.push_back(QueuedPlay{"l", std::nullopt, chat_from("v")});
    st.speech_results[*first.play_id] = true;
  });
  engine_stop_live_plays(p.e, *first.play_id);
  EXPECT_FALSE(engine_is_playing(p.e, *first.play_id));
  EXPECT_EQ(engine_take_play_answer(p.e, *first.play_id), std::nullopt);
  p.e.with_state_for_test([&](auto& st) {
    // Either an empty queue or a chat play at the front is accepted; what must not come next is
    // the stopped alert.
    EXPECT_TRUE(st.queue.empty() || !std::holds_alternative<TruneSource>(st.queue.front().source));
  });
}

TEST(PlayHelpers, NonEmptyOrAndPlayIds) {
  EXPECT_EQ(non_empty_or("   ", "login"), "login");
  // Spaces decide only whether the text counts as empty; a text that is kept comes back untrimmed.
  EXPECT_EQ(non_empty_or(" Ann ", "login"), " Ann ");
  auto id = new_play_id();
  EXPECT_EQ(id.size(), 36u);
  // In the 36-character UUID form, index 14 is the version digit, and 4 marks a random id.
  EXPECT_EQ(id[14], '4');
}

}  // namespace
}  // namespace qb::engine
