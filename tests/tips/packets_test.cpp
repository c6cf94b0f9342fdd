/*
 * Feeds literal frames and JSON texts to the tip parsers and compares whole results, with no
 * server, clock or engine involved. On the Streamlabs side a raw frame first becomes a packet, and
 * the data of an event packet is what the donation parser takes, giving a list of tips. On the
 * StreamElements side one JSON message becomes one action, which may carry a tip. Both sides are
 * held to the same normal form of a tip: trimmed text, a lower-cased user key beside the name as
 * shown, an upper-case currency.
 */
#include <gtest/gtest.h>

#include "json/parse.hpp"
#include "tips/streamelements_messages.hpp"
#include "tips/streamlabs_packets.hpp"
#include "tips/tip_event.hpp"

namespace qb::tips {
namespace {

// EXPECT rather than ASSERT, because gtest's fatal checks return void and cannot stand in a
// function with a result. A bad text thus fails the test by name, and a default value keeps the
// empty result from being dereferenced.
json::Value parsed(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

// The name fills two fields: a lower-cased key and the trimmed name as shown. Lower-casing must
// reach beyond ASCII (Ä to ä), and a name of spaces counts as none.
TEST(MakeTipEvent, TrimsAndCases) {
  auto t = make_tip_event(TipProvider::Streamlabs, "   ", 5, " usd ", "  hi  ");
  EXPECT_EQ(t, (engine::TipEvent{"streamlabs", "anonymous", "Anonymous", "USD", "hi", 5}));
  auto u = make_tip_event(TipProvider::StreamElements, " Ädam ", 0.5, "", "");
  EXPECT_EQ(u, (engine::TipEvent{"streamelements", "ädam", "Ädam", "", "", 0.5}));
}

TEST(TipAmountAndId, Rules) {
  struct Amount {
    const char* json;
    std::optional<double> want;
  };
  // Zero is an amount but negatives are not; -0.0 passes, being equal to zero. A string must be a
  // number to its end, so "1,5" is refused and not read as 1, and words such as "inf" never become
  // amounts.
  for (auto [text, want] :
       {Amount{R"(" 12.50 ")", 12.5}, Amount{R"("0")", 0.0}, Amount{"3", 3.0}, Amount{"-0.0", -0.0},
        Amount{"1.5e1", 15.0}, Amount{R"("+2")", 2.0}, Amount{"-1", {}}, Amount{R"("five")", {}},
        Amount{R"("inf")", {}}, Amount{R"("NaN")", {}}, Amount{R"("$5")", {}}, Amount{R"("1,000")", {}},
        Amount{R"("1,5")", {}}, Amount{"null", {}}, Amount{"true", {}}, Amount{"[1]", {}}, Amount{R"("")", {}}}) {
    auto v = parsed(text);
    EXPECT_EQ(tip_amount(&v), want) << text;
  }
  EXPECT_EQ(tip_amount(nullptr), std::nullopt);
  struct Id {
    const char* json;
    std::optional<std::string> want;
  };
  // Unlike names, ids keep their spaces. A number becomes its text, and an empty string counts as
  // no id.
  for (auto [text, want] : {Id{R"(" a ")", " a "}, Id{"987", "987"}, Id{R"("")", {}}, Id{"null", {}}, Id{"{}", {}}}) {
    auto v = parsed(text);
    EXPECT_EQ(tip_id(&v), want) << text;
  }
}

TEST(RedactToken, AsWrittenAndFormEncoded) {
  EXPECT_EQ(redact_token("x a/b c y token=a%2Fb+c&EIO=3", "a/b c"), "x *** y token=***&EIO=3");
  // An empty token would match at every position, so the text must come back as it was.
  EXPECT_EQ(redact_token("unchanged", ""), "unchanged");
  // Two matches of two letters, each replaced by three stars.
  EXPECT_EQ(redact_token("aaaa", "aa"), "******");
}

TEST(EngineIoPacket, Kinds) {
  auto open = std::get<eio::Open>(parse_engineio_packet(R"(0{"sid":"x","pingInterval":10000,"pingTimeout":5000})"));
  EXPECT_EQ(open.ping_interval, std::chrono::milliseconds(10000));
  EXPECT_EQ(open.ping_timeout, std::chrono::milliseconds(5000));
  // A string, a negative, a fraction, a body that is no JSON and even 1e4, whole but in floating
  // form, all fall back to the defaults, as does a field left out.
  for (const char* odd : {R"(0{"pingInterval":"10","pingTimeout":-1})", R"(0{"pingInterval":2.5})", "0not json",
                          R"(0{"pingInterval":1e4})"}) {
    auto o = std::get<eio::Open>(parse_engineio_packet(odd));
    EXPECT_EQ(o.ping_interval, std::chrono::milliseconds(25000)) << odd;
    EXPECT_EQ(o.ping_timeout, std::chrono::milliseconds(60000)) << odd;
  }
  // 2^64-1 does not fit a signed 64-bit count; a plain cast would turn it into -1, so it is held
  // at the maximum.
  auto huge = std::get<eio::Open>(parse_engineio_packet(R"(0{"pingInterval":18446744073709551615})"));
  EXPECT_EQ(huge.ping_interval, std::chrono::milliseconds::max());

  EXPECT_TRUE(std::holds_alternative<eio::Close>(parse_engineio_packet("1")));
  EXPECT_TRUE(std::holds_alternative<eio::Ping>(parse_engineio_packet("2")));
  EXPECT_TRUE(std::holds_alternative<eio::Pong>(parse_engineio_packet("3probe")));
  EXPECT_TRUE(std::holds_alternative<eio::Connect>(parse_engineio_packet("40")));
  EXPECT_TRUE(std::holds_alternative<eio::Connect>(parse_engineio_packet("40/ns,")));
  EXPECT_TRUE(std::holds_alternative<eio::Disconnect>(parse_engineio_packet("41")));
  // An event needs an array that begins with a string name; without one, "42" is no event.
  for (const char* other : {"", "4", "43[1]", "45", "9", "42{}", "42[1]", "42/ns"})
    EXPECT_TRUE(std::holds_alternative<eio::Other>(parse_engineio_packet(other))) << other;

  // The namespace and the number 17 before the array are skipped, and elements after the second
  // are dropped.
  auto ev = std::get<eio::Event>(parse_engineio_packet(R"(42/ns,17["event",{"a":1},"x"])"));
  EXPECT_EQ(ev.name, "event");
  EXPECT_EQ(ev.data, parsed(R"({"a":1})"));
  EXPECT_TRUE(std::get<eio::Event>(parse_engineio_packet(R"(42["only"])")).data.is_null());

  struct Err {
    const char* frame;
    const char* text;
  };
  // A string, or an object's string message, gives the bare text. Another object is written out
  // anew with its keys sorted, while the array keeps its space as sent.
  for (auto [frame, text] : {Err{R"(44"bad token")", "bad token"}, Err{R"(44{"message":"bad"})", "bad"},
                             Err{R"(44{"message":1,"b":2})", R"({"b":2,"message":1})"}, Err{"44", ""},
                             Err{"44[1, 2]", "[1, 2]"}, Err{"44/ns,not json", "not json"}})
    EXPECT_EQ(std::get<eio::Error>(parse_engineio_packet(frame)).text, text) << frame;
}

TEST(StreamlabsDonations, ParsedInOrderSkippingBadOnes) {
  auto tips = parse_socketio_event(parsed(R"({"type":"donation","message":[
      {"name":"Ann","amount":"5","currency":"usd","message":" hi ","_id":"a1"},
      {"name":"Bad","amount":"x"},
      {"from":"Bo","amount":3,"_id":"","id":77},
      {"amount":1}]})"));
  // Fatal, since the lines below index the list.
  ASSERT_EQ(tips.size(), 3u);
  EXPECT_EQ(tips[0], (ParsedTip{"a1", {"streamlabs", "ann", "Ann", "USD", "hi", 5}}));
  // "from" stands in for a missing name, and the numeric "id" for an empty "_id".
  EXPECT_EQ(tips[1], (ParsedTip{"77", {"streamlabs", "bo", "Bo", "", "", 3}}));
  EXPECT_EQ(tips[2].tip.user_name, "Anonymous");
  // A tip without any id is still kept, with an empty one.
  EXPECT_EQ(tips[2].id, "");

  EXPECT_EQ(parse_socketio_event(parsed(R"({"type":"donation","message":{"amount":2}})")).size(), 1u);
  EXPECT_EQ(parse_socketio_event(parsed(R"({"type":"donation","for":"streamlabs","message":{"amount":2}})")).size(),
            1u);
  // A missing "for" is accepted above, but one naming another service is not.
  for (const char* none : {R"({"type":"donation","for":"youtube_account","message":{"amount":2}})",
                           R"({"type":"follow","message":{"amount":2}})", R"({"type":"donation","message":"x"})",
                           R"({"message":[{"amount":2}]})", "null"})
    EXPECT_TRUE(parse_socketio_event(parsed(none)).empty()) << none;
}

TEST(StreamElementsMessages, Actions) {
  using namespace se;
  EXPECT_TRUE(std::holds_alternative<Welcome>(handle_streamelements_message(parsed(R"({"type":"welcome"})"))));
  // Only a string error counts as a failure.
  EXPECT_TRUE(
      std::holds_alternative<Subscribed>(handle_streamelements_message(parsed(R"({"type":"response","error":7})"))));
  struct Fail {
    const char* json;
    const char* text;
  };
  // The rejected token has a fixed text that wins over the service's message; other errors show
  // that message, or the error code when it is empty.
  for (auto [text, want] :
       {Fail{R"({"type":"response","error":"err_unauthorized","data":{"message":"x"}})",
             "StreamElements rejected the token"},
        Fail{R"({"type":"response","error":"err_bad","data":{"message":"Too many"}})", "StreamElements: Too many"},
        Fail{R"({"type":"response","error":"err_bad","data":{"message":""}})", "StreamElements: err_bad"}})
    EXPECT_EQ(std::get<Failed>(handle_streamelements_message(parsed(text))).text, want) << text;
  EXPECT_EQ(std::get<Reconnect>(
                handle_streamelements_message(parsed(R"({"type":"reconnect","data":{"reconnect_token":"r t"}})")))
                .token,
            "r t");
  // An empty token counts as none.
  EXPECT_EQ(std::get<Reconnect>(
                handle_streamelements_message(parsed(R"({"type":"reconnect","data":{"reconnect_token":""}})")))
                .token,
            std::nullopt);
  for (const char* ignored :
       {R"({"type":"message","topic":"channel.follows","data":{"donation":{"amount":1}}})",
        R"({"type":"message","topic":"channel.tips","data":{"status":"pending","donation":{"amount":1}}})",
        R"({"type":"other"})", R"({"type":1})", "[]"})
    EXPECT_TRUE(std::holds_alternative<Ignore>(handle_streamelements_message(parsed(ignored)))) << ignored;

  auto tip = std::get<Tip>(handle_streamelements_message(parsed(
      R"({"type":"message","topic":"channel.tips","data":{"_id":5,"username":"Dee","message":"outer","donation":{"amount":"2.5","currency":"eur"}}})")));
  // No status is given here and the tip still passes, whereas "pending" above is ignored.
  EXPECT_EQ(tip.tip, (ParsedTip{"5", {"streamelements", "dee", "Dee", "EUR", "outer", 2.5}}));
  auto named = parse_streamelements_tip(parsed(
      R"({"status":"success","tipId":"t9","donation":{"amount":1,"user":{"username":"In"},"message":"inner"}})"));
  ASSERT_TRUE(named);
  // The fallbacks: "tipId" for the id, and the name and message from inside the donation.
  EXPECT_EQ(*named, (ParsedTip{"t9", {"streamelements", "in", "In", "", "inner", 1}}));
}

TEST(StreamElementsMessages, SubscribeFrame) {
  // The quote in the token must come out escaped, or it would end the JSON string early.
  EXPECT_EQ(subscribe_frame("TOK\"", "n-1"),
            R"({"data":{"token":"TOK\"","token_type":"jwt","topic":"channel.tips"},"nonce":"n-1","type":"subscribe"})");
}

}  // namespace
}  // namespace qb::tips
