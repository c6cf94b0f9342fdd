/*
 * Pins the JSON exchanged with the overlay, in both directions. Outgoing messages are compared as
 * whole strings, so field order, number text and the choice between null and a left-out key are
 * all part of the contract. Incoming replies go through read_overlay_reply, which must give either
 * the expected value or the expected error text with its position. The tests share no state.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "overlay/protocol.hpp"

namespace qb::overlay {
namespace {

// Absent parts differ in how they are written: `tts` is unset and appears as null, while the unset
// effect has no key at all. Quotes and line breaks are escaped, but the emoji goes out as plain
// UTF-8.
TEST(OverlayProtocol, PlayIsWrittenCompactInProtocolOrder) {
  OverlayPlay p;
  p.play_id = "p1";
  p.item_id = "i1";
  p.item_name = "Air \"Horn\"";
  p.sound = OverlaySound{"http://127.0.0.1:7840/media/a.mp3", 1.0f, 0, std::nullopt};
  p.visual = OverlayVisual{.kind = "preset",
                           .url = std::nullopt,
                           .preset = "emojiRain",
                           .param = "🎉",
                           .animation = "pop",
                           .position = "center",
                           .scale = 0.25f,
                           .x = 0.5f,
                           .y = std::nullopt,
                           .duration_ms = 2500,
                           .loop_video = false,
                           .chroma_key = OverlayChromaKey{"auto", 0.4f, 0.08f}};
  p.text = OverlayText{"hi\n", "impact"};
  p.hold_ms = 1200;
  EXPECT_EQ(serialize_overlay_message(p),
            R"({"type":"play","playId":"p1","itemId":"i1","itemName":"Air \"Horn\"",)"
            R"("sound":{"url":"http://127.0.0.1:7840/media/a.mp3","gain":1.0,"startMs":0,"endMs":null},)"
            R"("visual":{"kind":"preset","url":null,"preset":"emojiRain","param":"🎉","animation":"pop",)"
            R"("position":"center","scale":0.25,"x":0.5,"y":null,"durationMs":2500,"loopVideo":false,)"
            R"("chromaKey":{"color":"auto","similarity":0.4,"smoothness":0.08}},)"
            R"("text":{"content":"hi\n","style":"impact"},"tts":null,"holdMs":1200})");
}

TEST(OverlayProtocol, EffectAndNonFiniteNumbers) {
  OverlayPlay p;
  p.play_id = "p2";
  // JSON has no NaN, so the gain must come out as null rather than as text a parser rejects.
  p.sound = OverlaySound{"u", std::nanf(""), 5, 900};
  Look look;
  // Only this member of the look is set, and only it is written; the others leave no key. The
  // unset hold time is left out too.
  look.dur = 10;
  p.effect = OverlayEffect{"neon", "thanks", "ann", "$5.00", 6000, look};
  EXPECT_EQ(serialize_overlay_message(p),
            R"({"type":"play","playId":"p2","itemId":"","itemName":"","sound":{"url":"u","gain":null,"startMs":5,)"
            R"("endMs":900},"visual":null,"text":null,"tts":null,"effect":{"style":"neon","text":"thanks",)"
            R"("name":"ann","amount":"$5.00","durationMs":6000,"look":{"dur":10}}})");

  // The shortest text that reads back as the same float, with no padding in the exponent. Widening
  // to double first would print a long tail of digits.
  p.sound->gain = 1e-7f;  // the engine's float text, as every stored record has it
  p.effect.reset();
  EXPECT_NE(serialize_overlay_message(p).find(R"("gain":1e-7,)"), std::string::npos) << serialize_overlay_message(p);
}

TEST(OverlayProtocol, OtherMessages) {
  // Values such as 0.05f have no exact binary form, so these also check that floats are printed
  // from their own precision.
  const OverlayStage stage{.safe_margin = 0.05f,
                           .avoid = {OverlayRect{.x = 0.1f, .y = 0.2f, .w = 0.3f, .h = 0.4f, .label = "cam"}},
                           .combo_enabled = true,
                           .tip_link_mode = "afterAlerts",
                           .tip_link_qr = false,
                           .credit = false,
                           .language = "en"};
  // Messages without data still carry their type, and an empty tip address stays an empty string
  // instead of turning into null.
  struct Case {
    OverlayMessage message;
    const char* json;
  } cases[] = {
      {OverlayStop{}, R"({"type":"stop"})"},
      {OverlayStopPlay{"p9"}, R"({"type":"stopPlay","playId":"p9"})"},
      {OverlayTest{}, R"({"type":"test"})"},
      {OverlayTipUrl{""}, R"({"type":"tipUrl","url":""})"},
      {stage, R"({"type":"stage","safeMargin":0.05,"avoid":[{"x":0.1,"y":0.2,"w":0.3,"h":0.4,"label":"cam"}],)"
              R"("comboEnabled":true,"tipLinkMode":"afterAlerts","tipLinkQr":false,"credit":false,"language":"en"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(serialize_overlay_message(c.message), c.json);
}

// Key order is free, unknown keys are skipped and space around the object is allowed. A missing
// `obs` reads as false, but an explicit null is an error, as is a repeated or missing field. The
// type is matched with its case. Field errors are placed at the object's closing brace:
// `{"playId":"p1"}` has 15 characters, hence column 15.
TEST(OverlayProtocol, ReadsReplies) {
  // A row has either a reply or an error. `error` is null where a reply is expected and is not
  // read there.
  struct Case {
    const char* text;
    std::optional<OverlayReply> reply;
    const char* error;
  } cases[] = {
      {R"({"type":"hello","extra":[1,{"a":2}]})", ReplyHello{}, nullptr},
      {R"({"playId":"p1","type":"ended"})", ReplyEnded{"p1"}, nullptr},
      {R"({"type":"played","playId":"p1","audio":"ok","obs":true,"x":null})", ReplyPlayed{"p1", "ok", true}, nullptr},
      {R"({"type":"played","playId":"p1","audio":"blocked"})", ReplyPlayed{"p1", "blocked", false}, nullptr},
      {R"( {"type":"audioState","state":"suspended"} )", ReplyAudioState{"suspended"}, nullptr},
      {R"({"playId":"p1"})", std::nullopt, "missing field `type` at line 1 column 15"},
      {R"({"type":"Hello"})", std::nullopt,
       "unknown variant `Hello`, expected one of `hello`, `ended`, `played`, `audioState` at line 1 column 16"},
      {R"({"type":"played","playId":"p1","audio":"ok","obs":null})", std::nullopt,
       "invalid type: null, expected a boolean at line 1 column 55"},
      {R"({"type":"ended"})", std::nullopt, "missing field `playId` at line 1 column 16"},
      {R"({"type":"ended","playId":"a","playId":"b"})", std::nullopt, "duplicate field `playId` at line 1 column 42"},
      {R"({"type":"ended","playId":7})", std::nullopt,
       "invalid type: integer `7`, expected a string at line 1 column 27"},
      {R"({"type":"hello"} x)", std::nullopt, "trailing characters at line 1 column 18"},
      {R"(["ended","p2"])", ReplyEnded{"p2"}, nullptr},  // the array form, tag first
      {R"("hello")", std::nullopt,
       "invalid type: string \"hello\", expected internally tagged enum OverlayReply at line 1 column 7"},
  };
  for (const auto& c : cases) {
    auto r = read_overlay_reply(c.text);
    // Asserting inside each branch stops the test before a failed result is dereferenced.
    if (c.reply) {
      ASSERT_TRUE(r) << c.text << ": " << r.error().display();
      EXPECT_EQ(*r, *c.reply) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().display(), c.error) << c.text;
    }
  }
  // Only the failure is checked here; the wording for text that is not JSON is left open.
  EXPECT_FALSE(read_overlay_reply("not json"));
}

}  // namespace
}  // namespace qb::overlay
