/*
 * Calls the card commands by name with JSON arguments, as the page does, and checks the JSON
 * answers together with the side effects: usage signals, registered hotkeys, overlay messages and
 * the activity log. The fixture builds a new world for each test, so the library, signals and
 * clock start fresh. Cards are put in place through the same router, which means that the setup
 * saves leave signals and hotkeys behind too; tests that compare signals after such a save clear
 * them first.
 */
#include <gtest/gtest.h>

#include "commands/cards.hpp"
#include "commands/command_world.hpp"
#include "engine/play.hpp"
#include "json/json.hpp"
#include "log/log.hpp"

namespace qb::commands {
namespace {

using testing::CommandWorld;

// A bare member without surrounding braces, so that it can be pasted into a larger object.
constexpr const char* kVisual = R"("visual":{"source":{"type":"preset","preset":"confetti"}})";

// The text is joined as it is, with no escaping. `extra` follows the visual directly, so it must
// be empty or start with a comma, as in `,"hotkey":"Alt+KeyA"`.
std::string card(const std::string& id, const std::string& name, const std::string& extra = "") {
  return std::string(R"({"id":")") + id + R"(","name":")" + name + R"(",)" + kVisual + extra + "}";
}

// The parse result is dereferenced unchecked, so the text must be valid JSON. Answers that may
// have failed are tested for `ok` first.
json::Value parsed(const std::string& text) { return *json::parse(text); }

class CardCommands : public ::testing::Test {
 protected:
  // Saves through the router and answers the saved card's id.
  std::string save(const std::string& item_json) {
    auto a = w.call("save_item", R"({"item":)" + item_json + "}");
    // ASSERT_TRUE needs a function returning void, so a refused save is only recorded here and the
    // next line still reads the answer.
    EXPECT_TRUE(a.ok) << a.value;
    return parsed(a.value)["saved"]["id"].as_string();
  }
  CommandWorld w;
};

TEST_F(CardCommands, ANewCardIsAddedWithItsTriggerWordsInOrder) {
  auto a =
      w.call("save_item",
             R"({"item":{"name":"  Horn ","hotkey":"Alt+KeyH","triggers":[{"type":"chatCommand","command":"!horn"}],)" +
                 std::string(kVisual) + "}}");
  ASSERT_TRUE(a.ok) << a.value;
  auto v = parsed(a.value);
  // The item was sent without an id, so this one was made during the save.
  EXPECT_EQ(v["saved"]["id"].as_string().size(), 36u);
  EXPECT_EQ(v["saved"]["name"].as_string(), "Horn");
  EXPECT_EQ(v["hotkeyProblems"], json::Value::object());
  EXPECT_EQ(w.signals->signals(), (std::vector<std::string>{R"(card.added {"from":"library"})",
                                                            R"(trigger.configured {"type":"chatCommand"})",
                                                            R"(trigger.configured {"type":"hotkey"})"}));
  EXPECT_EQ(w.desktop->keys.registered(), 2u);  // the default panic hotkey and the card's
}

// A field counts as changed against the card as last saved, and a trigger kind is reported only
// when the card had none of that kind before.
TEST_F(CardCommands, EditsReportChangedFieldsAndOnlyNewTriggerKinds) {
  const std::string tip = R"({"type":"tip","minAmount":1})";
  save(card("c1", "Horn", R"(,"triggers":[)" + tip + "]"));
  // The triggers array is left open on purpose: each case closes it with "]" or appends more
  // triggers first.
  const std::string cooled = R"(,"cooldownSecs":3,"userCooldownSecs":4,"triggers":[)" + tip;
  struct Case {
    std::string edit;
    std::vector<std::string> signals;
  } cases[] = {
      {card("c1", "Horn", R"(,"triggers":[)" + tip + "]"), {}},
      {card("c1", "Horn", cooled + "]"), {R"(card.edited {"field":"cooldown"})"}},
      {card("c1", "Horn", cooled + "," + tip + "]"), {R"(card.edited {"field":"triggers"})"}},
      // A blank hotkey is no hotkey for the trigger words, but it is a changed field.
      {card("c1", "Horn 2",
            R"(,"hotkey":"   ","tags":["a"])" + cooled + "," + tip + R"(,{"type":"cheer","minBits":100}])"),
       {R"(card.edited {"field":"hotkey"})", R"(card.edited {"field":"name"})", R"(card.edited {"field":"tags"})",
        R"(card.edited {"field":"triggers"})", R"(trigger.configured {"type":"bits"})"}},
  };
  // The cases depend on their order, since each edit is compared with the card the previous one
  // left. The third adds a second tip trigger to the first, so the triggers field changes but no
  // trigger.configured follows. The last adds a cheer, a new kind, and is reported as "bits".
  for (const auto& c : cases) {
    w.signals->clear();
    int before = w.desktop->keys.unregister_calls();
    save(c.edit);
    EXPECT_EQ(w.signals->signals(), c.signals) << c.edit;
    EXPECT_EQ(w.desktop->keys.unregister_calls(), before + 1) << "hotkeys are registered again on every save";
  }
}

TEST_F(CardCommands, ASaveThatTakesTheHotkeyOfAnotherShowsTheProblem) {
  // Has to exist before the call, or the warning logged during the save would be missed.
  log::Capture cap;
  auto a = w.call("save_item", R"({"item":)" + card("c2", "Clash", R"(,"hotkey":"Ctrl+Shift+Period")") + "}");
  // A hotkey that can't be registered doesn't refuse the save; the answer lists the problem under
  // the card's id.
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(parsed(a.value)["hotkeyProblems"], parsed(R"({"c2":"err.hotkey"})"));
  EXPECT_TRUE(cap.contains(log::Level::warn, "hotkeys not registered: Ctrl+Shift+Period"));
}

TEST_F(CardCommands, DeleteKeepsAnUndoBatchAndRestorePutsCardsBack) {
  // Each card gets a hotkey from its own letter, "a" taking Alt+KeyA, so a key press later tells
  // whose hotkeys are registered.
  for (auto id : {"a", "b", "c", "d"})
    save(card(id, id, R"(,"hotkey":"Alt+Key)" + std::string(1, char(std::toupper(id[0]))) + "\""));
  w.signals->clear();

  auto none = w.call("delete_items", R"({"ids":["zz"]})");
  ASSERT_TRUE(none.ok);
  // With no matching card there is nothing to undo: the batch is null and no signal is sent.
  EXPECT_EQ(none.value, R"({"batch":null,"items":[],"undoMs":15000})");
  EXPECT_TRUE(w.signals->signals().empty());

  auto bad = w.call("delete_items", R"({"ids":"a"})");
  EXPECT_FALSE(bad.ok);
  // rfind from position 0 can match only at the very start, so this is a prefix test that leaves
  // the rest of the message open.
  EXPECT_EQ(json::Value(parsed(bad.value)).as_string().rfind("invalid args `ids` for command `delete_items`: ", 0), 0u);
  EXPECT_EQ(store::store_get_items(*w.store).size(), 4u);

  auto del = w.call("delete_items", R"({"ids":["d","a","c"]})");
  ASSERT_TRUE(del.ok) << del.value;
  auto v = parsed(del.value);
  ASSERT_TRUE(v["batch"].is_string());
  std::vector<std::string> removed;
  for (const auto& it : v["items"].as_array()) removed.push_back(it.find("id")->as_string());
  // Asked for as d, a, c, but answered in library order.
  EXPECT_EQ(removed, (std::vector<std::string>{"a", "c", "d"}));
  EXPECT_EQ(w.signals->signals(), std::vector<std::string>(3, "card.deleted {}"));
  EXPECT_FALSE(w.desktop->keys.press("Alt+KeyA")) << "a deleted card's hotkey is gone";
  EXPECT_TRUE(w.desktop->keys.press("Alt+KeyB", state::KeyState::released));

  auto back = w.call("restore_items", R"({"batch":")" + v["batch"].as_string() + R"("})");
  ASSERT_TRUE(back.ok) << back.value;
  EXPECT_EQ(parsed(back.value)["items"].as_array().size(), 3u);
  EXPECT_TRUE(w.desktop->keys.press("Alt+KeyA", state::KeyState::released));
  // A batch that never existed gets the same error as one that has expired.
  EXPECT_EQ(w.call("restore_items", R"({"batch":"nope"})").value, R"("UNDO_EXPIRED: nothing to restore")");
}

// Whether a restore works depends on the batch still being held, not on the 15000 ms told to the
// page. At 15500 ms the batch can still be restored; 16 seconds after a deletion it is gone.
TEST_F(CardCommands, TheUndoOutlivesItsExpiryUntilThePurgeRuns) {
  save(card("a", "a"));
  save(card("b", "b"));
  auto first = parsed(w.call("delete_items", R"({"ids":["a"]})").value)["batch"].as_string();
  w.clock.advance(std::chrono::milliseconds(15500));  // expired, not yet purged
  EXPECT_TRUE(w.call("restore_items", R"({"batch":")" + first + R"("})").ok);
  auto second = parsed(w.call("delete_items", R"({"ids":["b"]})").value)["batch"].as_string();
  w.clock.advance(std::chrono::seconds(16));  // the purge of this deletion runs
  EXPECT_EQ(w.call("restore_items", R"({"batch":")" + second + R"("})").value, R"("UNDO_EXPIRED: nothing to restore")");
}

TEST_F(CardCommands, ReorderAnswersTheWholeLibrary) {
  for (auto id : {"a", "b", "c"}) save(card(id, id));
  auto a = w.call("reorder_items", R"({"ids":["c","a"]})");
  ASSERT_TRUE(a.ok);
  std::vector<std::string> order;
  // Kept in a variable so that the parsed value outlives the loop over its array.
  const auto library = parsed(a.value);
  for (const auto& it : library.as_array()) order.push_back(it.find("id")->as_string());
  // The ids named come first in the order given, and the card left out, "b", follows them.
  EXPECT_EQ(order, (std::vector<std::string>{"c", "a", "b"}));
}

TEST_F(CardCommands, PlaysAnswerTheEngineOutcomeOrTheirErrors) {
  save(card("c1", "Horn"));
  // Command names are case-sensitive.
  EXPECT_EQ(w.call("Play_item", R"({"id":"c1"})").value, R"("Command Play_item not found")");
  EXPECT_EQ(w.call("play_item", "{}").value,
            R"("invalid args `id` for command `play_item`: command play_item missing required key id")");
  auto unknown = w.call("play_item", R"({"id":"nope"})");
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.value, R"("err.unknownItem")");
  EXPECT_TRUE(engine::engine_activity(*w.engine).empty()) << "an unknown card is not logged";

  // No overlay page: a card with a visual is played but nobody sees it.
  EXPECT_EQ(w.call("play_item", R"({"id":"c1","extra":true})").value, R"("offline")");
  // With a page subscribed the visual has somewhere to go, so the next play answers "played"
  // instead of "offline".
  auto page = w.overlay.subscribe();
  EXPECT_EQ(w.call("play_draft", R"({"item":)" + card("", "Draft") + "}").value, R"("played")");
  // The two entries are the offline play and the draft; the three failed calls added none.
  EXPECT_EQ(engine::engine_activity(*w.engine).size(), 2u);
}

TEST_F(CardCommands, PreviewsNeedAKnownCardWithASound) {
  save(card("c1", "Silent"));
  EXPECT_EQ(w.call("preview_item", R"({"id":"nope"})").value, R"("err.unknownItem")");
  // The card has a visual but no sound, which is enough for a play and not for a preview.
  EXPECT_EQ(w.call("preview_item", R"({"id":"c1"})").value, R"("item has no sound")");
  EXPECT_EQ(w.call("preview_draft", R"({"item":)" + card("", "Draft") + "}").value, R"("item has no sound")");
  EXPECT_FALSE(w.call("preview_draft", R"({"item":{"name":1}})").ok);
  EXPECT_TRUE(engine::engine_activity(*w.engine).empty()) << "a preview is not a play";
}

TEST_F(CardCommands, TestOverlayNeedsAPageAndReachesEveryPage) {
  EXPECT_EQ(w.call("test_overlay").value, R"("err.noOverlay")");
  auto one = w.overlay.subscribe();
  auto two = w.overlay.subscribe();
  auto a = w.call("test_overlay");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value, "null");
  // Goes through pointers, so the loop reads the subscriptions themselves and not copies.
  for (auto* page : {&one, &two}) {
    // Doesn't wait, so the message must already be queued when the command has answered.
    auto m = page->try_recv();
    ASSERT_TRUE(std::holds_alternative<OverlayMessage>(m));
    EXPECT_TRUE(std::holds_alternative<OverlayTest>(std::get<OverlayMessage>(m)));
  }
}

TEST_F(CardCommands, StopAllAndPause) {
  EXPECT_EQ(w.call("stop_all").value, "null");
  // Stopping is logged as an activity of its own, even with nothing playing.
  EXPECT_EQ(engine::engine_activity(*w.engine).front().outcome, "stopped");
  // The string "true" is not taken as a boolean, and the refused call leaves the engine unpaused.
  EXPECT_FALSE(w.call("set_paused", R"({"paused":"true"})").ok);
  EXPECT_FALSE(w.engine->is_paused());
  EXPECT_EQ(w.call("set_paused", R"({"paused":true})").value, "null");
  EXPECT_TRUE(w.engine->is_paused());
  EXPECT_TRUE(status::status_snapshot(*w.hub).paused);
}

}  // namespace
}  // namespace qb::commands
