/*
 * Pins the exact JSON that the event-rule and check commands answer, including their argument
 * errors. It also checks that the tip test answers from another thread, and that a card or the
 * settings are written with identical bytes in answers and in events, which is compared as text
 * and not as parsed values.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "commands/command_world.hpp"
#include "engine/dispatch.hpp"
#include "status/hub.hpp"

namespace qb::commands {
namespace {

using testing::CommandWorld;

constexpr const char* kCard =
    R"({"item":{"id":"c1","name":"Horn","sound":{"file":"horn.wav","volume":0.8},"visual":{"source":{"type":"preset","preset":"confetti"}}}})";

TEST(CheckCommands, EventRuleCommandsAnswerNullAndTheTipTestTheDispatchRecord) {
  CommandWorld w;
  EXPECT_EQ(w.call("reset_entrances").value, "null");
  EXPECT_EQ(w.call("reset_entrances").value, "null");
  // No card is saved in this world: the binding is accepted without looking the id up.
  EXPECT_EQ(w.call("bind_next_redemption", R"({"itemId":"c1"})").value, "null");
  EXPECT_EQ(status::status_snapshot(*w.hub).binding_redemption_for, "c1");
  // A null id and a missing one both clear the binding.
  for (const char* args : {R"({"itemId":null})", "{}"}) {
    EXPECT_EQ(w.call("bind_next_redemption", args).value, "null");
    EXPECT_EQ(status::status_snapshot(*w.hub).binding_redemption_for, std::nullopt) << args;
  }
  auto tip = w.call("test_tip", R"({"amount":5,"currency":"USD"})");
  EXPECT_TRUE(tip.ok);
  EXPECT_EQ(tip.value, R"({"matched":0,"outcomes":[]})");
  EXPECT_EQ(w.call("test_tip", R"({"amount":"5","currency":"USD"})").value,
            R"("invalid args `amount` for command `test_tip`: invalid type: string \"5\", expected f64")");
  EXPECT_EQ(
      w.call("test_audio", R"({"route":"speakers"})").value,
      R"("invalid args `route` for command `test_audio`: unknown variant `speakers`, expected one of `stream`, `monitor`, `voice`")");
  EXPECT_EQ(w.call("test_play_item", R"({"id":"nope"})").value, R"("item missing")");
}

// The tip test plays like a tip, which may wait for the audio thread: it answers from the pool,
// never holding the thread that called it (the window's main loop).
TEST(CheckCommands, TheTipTestRunsOffTheCallersThread) {
  CommandWorld w;
  // Shared because a promise can't be copied, while the callback that holds it may be.
  auto answered = std::make_shared<std::promise<std::thread::id>>();
  auto on = answered->get_future();
  w.router.dispatch(state::CommandCall{"main", "test_tip", R"({"amount":5,"currency":"USD"})"},
                    [answered](bool, std::string) { answered->set_value(std::this_thread::get_id()); });
  // get() blocks until the answer has arrived, so the id was set by the thread that ran the
  // callback.
  EXPECT_NE(on.get(), std::this_thread::get_id());
}

// The page holds one copy of a card whatever brought it: an answer or an event.
TEST(CheckCommands, AnswersAndEventsCarryTheSameBytesOfARecord) {
  CommandWorld w;
  auto saved = w.call("save_item", kCard);
  ASSERT_TRUE(saved.ok) << saved.value;
  auto library = w.call("get_library");
  // 0.8 has no exact binary form: a float widened to double before writing would show as
  // 0.800000011920929.
  EXPECT_NE(library.value.find(R"("volume":0.8,)"), std::string::npos) << library.value;
  // Cutting the brackets off a one-card array leaves the card's own bytes, which must start right
  // after the nine characters of the prefix.
  EXPECT_EQ(saved.value.find(library.value.substr(1, library.value.size() - 2)), 9u) << "saved card at {\"saved\":";

  ASSERT_EQ(w.call("bind_next_redemption", R"({"itemId":"c1"})").value, "null");
  // The redemption completes the binding made above, which changes the card and emits the library.
  engine::engine_handle_chat_event(*w.engine, engine::ChatRedemption{"ann", "Ann", "reward-1", ""});
  auto events = w.desktop->events.payloads("library");
  // One event in all: the earlier save answered its caller without emitting the library.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], w.call("get_library").value);

  auto settings = w.call("save_settings", R"({"settings":{"masterVolume":0.8}})");
  ASSERT_TRUE(settings.ok) << settings.value;
  auto emitted = w.desktop->events.payloads("settings");
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(settings.value.substr(9, emitted[0].size()), emitted[0]);
  EXPECT_EQ(w.call("get_settings").value, emitted[0]);
  EXPECT_NE(emitted[0].find(R"("masterVolume":0.8,)"), std::string::npos) << emitted[0];
}

}  // namespace
}  // namespace qb::commands
