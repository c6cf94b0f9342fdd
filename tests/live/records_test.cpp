// The tip-service records and messages through the reading framework: defaults, omitted keys,
// repeated and missing keys, untagged shapes, array forms, and every message both ways.
#include <gtest/gtest.h>

#include <limits>

#include "json/json.hpp"
#include "live/json_tables.hpp"
#include "live/messages.hpp"

namespace qb::live {
namespace {

// Reads and writes the tip records and live messages and compares the results with exact texts, so
// key order, omitted keys and error wording are all part of what is held fixed. Records go from
// text to a buffered json::Content and from there to the type, which is also the route that
// untagged shapes need to try one form after another. Whole frames go through read_server_message
// and read_live_client_message instead. Most tests are tables of an input and its expected error,
// where a null error means that the input reads.
template <class T>
json::Expected<T> from_text(std::string_view text) {
  json::TextReader r(text);
  auto content = json::Content::read(r);
  // Text that is not JSON stops here, so callers pass well-formed JSON and test only the rules of
  // the type.
  EXPECT_TRUE(content) << text;
  return json::read_content<T>(*content);
}

// Turns success and failure into one string, so a table row needs a single comparison and a wrong
// result shows the actual error.
std::string message_of(const auto& r) { return r ? std::string("<ok>") : r.error().message; }

TEST(TipRecords, EmptyObjectAndArrayAreDefaultTipsWrittenWithNineKeys) {
  // The array form fills fields by position, and an empty one leaves each of them at its default,
  // just as an empty object does.
  for (const char* text : {"{}", "[]"}) {
    auto tip = from_text<Tip>(text);
    ASSERT_TRUE(tip) << text;
    EXPECT_EQ(*tip, Tip{});
    EXPECT_EQ(
        write_tip(*tip),
        R"({"id":"","itemId":"","amount":0,"currency":"","name":"","message":"","moderation":"","test":false,"at":""})");
  }
}

TEST(TipRecords, OptionalKeysAreWrittenOnlyWhenSet) {
  Tip t;
  t.flags = {"link"};
  t.kind = "text";
  t.style = "neon";
  t.text = "hi";
  t.item_name = "Boom";
  t.tts = true;
  // The optional has to hold a Look before a field of it can be set. Only bg is set, so the nested
  // object is written with that one key.
  t.look = Look{};
  t.look->bg = "#000";
  std::string out = write_tip(t);
  EXPECT_EQ(out, R"({"id":"","itemId":"","amount":0,"currency":"","name":"","message":"","moderation":"","test":false,)"
                 R"("at":"","flags":["link"],"kind":"text","style":"neon","text":"hi","itemName":"Boom","tts":true,)"
                 R"("look":{"bg":"#000"}})");
  auto back = from_text<Tip>(out);
  // Reading the text back and comparing whole records catches a key that is written under one name
  // and read under another.
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, t);
}

TEST(TipRecords, ReadingRulesTable) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: reads
  };
  const std::string big = std::to_string(std::numeric_limits<std::uint64_t>::max());
  const std::string over = "9223372036854775808";
  // Null is accepted for look but not for a plain string such as itemId. 9223372036854775808 is
  // one above the largest i64, and 2.5 is refused rather than rounded. Unknown keys are skipped
  // with all they contain, and names are case-sensitive, so ID with a number does not clash with
  // id. The array form takes 16 elements at most, and the row here has 17.
  const Case cases[] = {
      {R"({"look":null})", nullptr},
      {R"({"itemId":null})", "invalid type: null, expected a string"},
      {R"({"amount":2.5})", "invalid type: floating point `2.5`, expected i64"},
      {R"({"amount":-7})", nullptr},
      {R"({"amount":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"at":5})", "invalid type: integer `5`, expected a string"},
      {R"({"id":"a","id":"b"})", "duplicate field `id`"},
      {R"({"x":{"y":[1,{"z":null}]},"ID":3})", nullptr},
      {R"(["","",0,"","","","",false,"",[],"","","","",false,null,1])",
       "invalid length 17, expected 16 elements in sequence"},
      {R"("tip")", "invalid type: string \"tip\", expected struct Tip"},
  };
  for (const auto& c : cases) {
    auto r = from_text<Tip>(c.text);
    EXPECT_EQ(message_of(r), c.error ? c.error : "<ok>") << c.text;
  }
}

TEST(TipRecords, HeldAndFailedTips) {
  struct Case {
    const char* text;
    const char* error;
  };
  // seq and tip are required in both forms; the array [1] stops at the second position and reports
  // length 1.
  const Case held[] = {
      {R"({"tip":{}})", "missing field `seq`"},
      {R"({"seq":1})", "missing field `tip`"},
      {R"({"seq":1,"tip":{},"at":"x"})", "invalid type: string \"x\", expected i64"},
      {R"([1])", "invalid length 1, expected struct HeldTip with 5 elements"},
      {R"({"seq":-1,"tip":{}})", "invalid value: integer `-1`, expected u64"},
  };
  for (const auto& c : held) EXPECT_EQ(message_of(from_text<HeldTip>(c.text)), c.error) << c.text;
  // reason and outcome are two names for one field, so giving both is a duplicate. In the array
  // form a missing third element falls back to its default, so [1,{}] and [1,{},5] both fail at
  // the fourth position and report length 3.
  const Case failed[] = {
      {R"({"seq":1,"tip":{},"reason":"a","outcome":"b"})", "duplicate field `reason`"},
      {R"({"seq":1,"tip":{}})", "missing field `reason`"},
      {R"([1,{}])", "invalid length 3, expected struct FailedTip with 4 elements"},
      {R"([1,{},5])", "invalid length 3, expected struct FailedTip with 4 elements"},
  };
  for (const auto& c : failed) EXPECT_EQ(message_of(from_text<FailedTip>(c.text)), c.error) << c.text;

  auto minimal = from_text<HeldTip>(R"({"seq":4,"tip":{}})");
  ASSERT_TRUE(minimal);
  // The first 16 characters reach just past the opening brace of the tip, so the keys inside it
  // are not fixed here.
  EXPECT_EQ(json::write_compact(*minimal).substr(0, 16), R"({"seq":4,"tip":{)");
  // at and flags are written even when they hold defaults, while the refund mark is left out when
  // it is not set.
  EXPECT_TRUE(json::write_compact(*minimal).ends_with(R"(},"at":0,"flags":[]})"));

  auto from_outcome = from_text<FailedTip>(R"({"seq":2,"tip":{},"outcome":"blocked","at":9})");
  ASSERT_TRUE(from_outcome);
  // The value read from outcome is stored as reason and written back under that name only.
  EXPECT_EQ(from_outcome->reason, "blocked");
  EXPECT_TRUE(json::write_compact(*from_outcome).ends_with(R"("at":9,"reason":"blocked"})"));
}

TEST(TipRecords, UntaggedShapes) {
  struct Case {
    const char* text;
    const char* error;
  };
  const char* held_fail = "data did not match any variant of untagged enum HeldState";
  // Held is either a list of tips or a u32 count. 4294967296 is 2^32 and just too large. A list
  // entry without a tip gives the general message, not the missing field, because errors of the
  // single forms are dropped once none matches.
  const Case held[] = {
      {"[]", nullptr},          {"3", nullptr}, {"-1", held_fail}, {R"("3")", held_fail}, {R"([{"seq":1}])", held_fail},
      {"4294967296", held_fail}};
  for (const auto& c : held) EXPECT_EQ(message_of(from_text<HeldState>(c.text)), c.error ? c.error : "<ok>") << c.text;
  EXPECT_TRUE(std::holds_alternative<std::vector<HeldTip>>(from_text<HeldState>("[]")->v));
  EXPECT_EQ(std::get<std::uint32_t>(from_text<HeldState>("3")->v), 3u);

  const char* player_fail = "data did not match any variant of untagged enum PlayerInfo";
  // The player is a lower-case word or an object that must have you; a name alone is not enough.
  const Case player[] = {{R"("this")", nullptr},
                         {R"({"you":true})", nullptr},
                         {R"({"name":"x"})", player_fail},
                         {R"("THIS")", player_fail}};
  for (const auto& c : player)
    EXPECT_EQ(message_of(from_text<PlayerInfo>(c.text)), c.error ? c.error : "<ok>") << c.text;

  struct Role {
    const char* text;
    PlayerRole role;
    std::optional<std::string> name;
  };
  // With you true the role is This. With you false the name decides: a named player is Other, and
  // without a name the role is None.
  const Role roles[] = {{R"("other")", PlayerRole::Other, std::nullopt},
                        {R"({"you":true,"name":"Desk"})", PlayerRole::This, "Desk"},
                        {R"({"you":false,"name":"Laptop"})", PlayerRole::Other, "Laptop"},
                        {R"({"you":false,"extra":1})", PlayerRole::None, std::nullopt}};
  for (const auto& r : roles) {
    auto p = from_text<PlayerInfo>(r.text);
    ASSERT_TRUE(p) << r.text;
    EXPECT_EQ(role_of(*p), r.role) << r.text;
    EXPECT_EQ(player_name_of(*p), r.name) << r.text;
  }

  EXPECT_EQ(message_of(from_text<Versions>(R"({"menu":1})")), "missing field `account`");
  // Unknown keys are ignored, whatever their type.
  EXPECT_TRUE(from_text<Versions>(R"({"menu":1,"account":2,"more":[]})"));
}

TEST(ServerMessages, ReadingTable) {
  struct Case {
    std::string frame;
    const char* error;  // nullptr: reads
  };
  // seq covers the whole u64 range, from 0 to 18446744073709551615, but 1e2 is read as a float and
  // refused although it is a whole number. Null stands for absent in heldSeqs, versions and the
  // seq of an error, but is refused for failed, tipId and paused. A live message carries its
  // fields at the top level, so a state inside session does not count. In the array form the first
  // element is taken as the tag, which is why [1] complains about the variant.
  const Case cases[] = {
      {R"({"t":"menu","a":[1],"b":{"c":null}})", nullptr},
      {R"({"t":"account","x":1})", nullptr},
      {R"({"t":"alert","seq":1})", "missing field `tip`"},
      {R"({"t":"alert","seq":1,"seq":2,"tip":{}})", "duplicate field `seq`"},
      {R"({"t":"alert","t":"alert","seq":1,"tip":{}})", "duplicate field `t`"},
      {R"({"t":"alert","seq":1,"tip":{"id":"a","id":"b"}})", "duplicate field `id`"},
      {R"({"t":"alert","seq":-1,"tip":{}})", "invalid value: integer `-1`, expected u64"},
      {R"({"t":"alert","seq":1.5,"tip":{}})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"t":"alert","seq":1e2,"tip":{}})", "invalid type: floating point `100.0`, expected u64"},
      {R"({"t":"alert","seq":0,"tip":{}})", nullptr},
      {R"({"t":"alert","seq":18446744073709551615,"tip":{}})", nullptr},
      {R"({"t":"state","queued":4294967296,"held":0,"player":"none"})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"t":"state","queued":1,"held":0,"player":"none","failed":null})", "invalid type: null, expected a sequence"},
      {R"({"t":"state","queued":1,"held":0,"player":"none","heldSeqs":null,"versions":null})", nullptr},
      {R"({"t":"dropped","seq":1,"tipId":null})", "invalid type: null, expected a string"},
      {R"({"t":"error","error":"x","seq":null})", nullptr},
      {R"({"t":"result","id":"r"})", "missing field `ok`"},
      {R"({"t":"versions","menu":1})", "missing field `account`"},
      {R"({"t":"live","state":"paused"})", "unknown variant `paused`, expected one of `live`, `reconnecting`, `ended`"},
      {R"({"t":"live","state":"live","paused":null})", "invalid type: null, expected a boolean"},
      {R"({"t":"live","session":{"state":"live"}})", "missing field `state`"},
      {R"({"t":"Alert","seq":1,"tip":{}})",
       "unknown variant `Alert`, expected one of `alert`, `live`, `held`, `state`, `menu`, `account`, `upgrade`, "
       "`dropped`, `error`, `result`, `versions`"},
      {R"({"t":5})", "invalid type: integer `5`, expected variant identifier"},
      {R"({"seq":1,"tip":{}})", "missing field `t`"},
      {R"({"t":"menu"}{"t":"menu"})", "trailing characters"},
      {R"([1])", "invalid type: integer `1`, expected variant identifier"},
      {"pong", "expected value"},
  };
  for (const auto& c : cases) {
    auto r = read_server_message(c.frame);
    std::string got = r ? "<ok>" : r.error().message;
    // Only the start of this message is compared; what follows it is left open.
    if (c.error && std::string_view(c.error) == "trailing characters") {
      EXPECT_TRUE(got.starts_with("trailing characters")) << c.frame << " -> " << got;
    } else if (c.error && std::string_view(c.error) == "expected value") {
      // For text that is not JSON at all, any error will do.
      EXPECT_NE(got, "<ok>") << c.frame;
    } else {
      EXPECT_EQ(got, c.error ? c.error : "<ok>") << c.frame;
    }
  }
}

TEST(ServerMessages, DefaultsOfOptionalKeys) {
  // Here held is a list, while failed, heldSeqs and versions are absent: the first becomes an
  // empty list and the other two stay unset.
  auto state = read_server_message(R"({"t":"state","queued":2,"held":[],"player":"this"})");
  ASSERT_TRUE(state);
  const auto& s = std::get<incoming::State>(*state);
  EXPECT_EQ(s.queued, 2u);
  EXPECT_TRUE(s.failed.empty());
  EXPECT_FALSE(s.held_seqs);
  EXPECT_FALSE(s.versions);

  auto dropped = read_server_message(R"({"t":"dropped","seq":3})");
  ASSERT_TRUE(dropped);
  // An absent tipId reads as empty text, although an explicit null is an error.
  EXPECT_EQ(std::get<incoming::Dropped>(*dropped).tip_id, "");

  // The tag comes last here, so the reader has to find t before it can choose the type for the
  // keys ahead of it.
  auto result = read_server_message(R"({"ok":false,"id":"r","t":"result"})");
  ASSERT_TRUE(result);
  EXPECT_EQ(std::get<incoming::Result>(*result), (incoming::Result{"r", false, std::nullopt}));

  auto live = read_server_message(R"({"t":"live","state":"ended"})");
  ASSERT_TRUE(live);
  const LiveSession& session = std::get<incoming::Live>(*live);
  LiveSession ended;
  ended.state = SessionState::Ended;
  EXPECT_EQ(session, ended);
  // sessionId, startedAt and lastSeenAt are written as null when unset, while the grace end, end
  // time and end reason are left out.
  EXPECT_EQ(write_live_session(session),
            R"({"state":"ended","sessionId":null,"startedAt":null,"lastSeenAt":null,"paused":false})");
}

TEST(ServerMessages, LiveSessionWrittenAndReadBack) {
  LiveSession s{SessionState::Reconnecting, "ls_1", 10, 20, true, 30, 40, "ended"};
  std::string text = write_live_session(s);
  EXPECT_EQ(text, R"({"state":"reconnecting","sessionId":"ls_1","startedAt":10,"lastSeenAt":20,"paused":true,)"
                  R"("graceEndsAt":30,"endedAt":40,"endReason":"ended"})");
  auto back = read_live_session(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s);
  // state is required, so a stored session without it is refused and not given a default state.
  EXPECT_FALSE(read_live_session(R"({"sessionId":"x"})"));
}

TEST(ClientMessages, ExactTextsAndEveryKindReadBack) {
  json::Value setup = json::Value::object();
  // title is added before items, yet the expected text has items first: object keys are written in
  // sorted order.
  setup["title"] = "Hi";
  setup["items"] = json::Value();
  struct Case {
    LiveClientMessage m;
    const char* text;
  };
  // Optional parts such as voice, items, setup and a false takeover are left out, but an empty
  // caps list is still written. The two Hello rows show both sides: the first ends after caps, the
  // second goes on with items and takeover.
  const Case cases[] = {
      {client::Hello{3, 9, true, "0.4.1", {}, std::nullopt, false},
       R"({"t":"hello","v":3,"lastSeq":9,"player":true,"app":"0.4.1","caps":[]})"},
      {client::Hello{3, 0, false, "0.4.1", {"meme"}, std::vector<std::string>{"a"}, true},
       R"({"t":"hello","v":3,"lastSeq":0,"player":false,"app":"0.4.1","caps":["meme"],"items":["a"],"takeover":true})"},
      {client::Ack{5, std::nullopt}, R"({"t":"ack","seq":5})"},
      {client::Ack{5, "spoken"}, R"({"t":"ack","seq":5,"voice":"spoken"})"},
      {client::Fail{5, "blocked: VOD-safe"}, R"({"t":"fail","seq":5,"reason":"blocked: VOD-safe"})"},
      {client::Alive{}, R"({"t":"alive"})"},
      {client::Approve{1, "r"}, R"({"t":"approve","seq":1,"id":"r"})"},
      {client::Reject{1, "r"}, R"({"t":"reject","seq":1,"id":"r"})"},
      {client::Replay{1, "r"}, R"({"t":"replay","seq":1,"id":"r"})"},
      {client::Takeover{"r"}, R"({"t":"takeover","id":"r"})"},
      {client::Items{{"a", "b"}}, R"({"t":"items","items":["a","b"]})"},
      {client::Test{"r"}, R"({"t":"test","id":"r"})"},
      {client::Live{false, "manual", "r", std::nullopt}, R"({"t":"live","on":false,"source":"manual","id":"r"})"},
      {client::Live{true, "obs", "r", setup},
       R"({"t":"live","on":true,"source":"obs","id":"r","setup":{"items":null,"title":"Hi"}})"},
      {client::Pause{"r"}, R"({"t":"pause","id":"r"})"},
      {client::Resume{"r"}, R"({"t":"resume","id":"r"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(write_live_client_message(c.m), c.text);
    // The same text must give back an equal message, so a field that is written but not read is
    // caught as well.
    auto back = read_live_client_message(c.text);
    ASSERT_TRUE(back) << c.text << ": " << back.error().text();
    EXPECT_EQ(*back, c.m) << c.text;
  }
}

TEST(ClientMessages, CapabilitiesFollowTheSpeechSwitch) {
  // Switching speech off removes exactly one capability, 11 to 10, and keeps the order of the
  // rest.
  auto on = collect_client_caps(LIVE_CAPABILITIES, true);
  auto off = collect_client_caps(LIVE_CAPABILITIES, false);
  EXPECT_EQ(on.size(), 11u);
  EXPECT_EQ(off, (std::vector<std::string>{"meme", "caption", "text:banner", "text:shout", "text:neon", "text:rainbow",
                                           "text:typewriter", "alive", "session", "pause"}));
}

TEST(ServerMessages, EveryKindReadsIntoItsVariant) {
  // The frames stand in the order of the variant's alternatives, because each is checked by its
  // position. A new message kind placed in the middle shifts the later ones, so its frame belongs
  // at the same place in this list.
  const char* frames[] = {
      R"({"t":"alert","seq":1,"tip":{"kind":"text"}})",
      R"({"t":"live","state":"live","sessionId":"s","paused":true})",
      R"({"t":"held","seq":2,"tip":{}})",
      R"({"t":"state","queued":0,"held":[{"seq":2,"tip":{},"refundRequired":true}],"player":{"you":true},"heldSeqs":[2],"failed":[{"seq":3,"tip":{},"reason":"x"}],"versions":{"menu":1,"account":2}})",
      R"({"t":"menu"})",
      R"({"t":"account"})",
      R"({"t":"upgrade","min":"1.0.0","url":"https://x"})",
      R"({"t":"dropped","seq":4,"tipId":"tp"})",
      R"({"t":"error","error":"refund_required","seq":2})",
      R"({"t":"result","id":"r","ok":true,"error":"e"})",
      R"({"t":"versions","menu":1,"account":2})",
  };
  for (std::size_t i = 0; i < std::size(frames); ++i) {
    auto m = read_server_message(frames[i]);
    // Stops at the first frame that fails, since the next line uses the value.
    ASSERT_TRUE(m) << frames[i] << ": " << m.error().text();
    EXPECT_EQ(m->index(), i) << frames[i];
  }
  // frames[3] is the state message. The result is a temporary, so the state is copied out of it
  // before its parts are checked.
  auto state = std::get<incoming::State>(*read_server_message(frames[3]));
  // The held value must have taken the list form; std::get throws if it holds the count.
  EXPECT_TRUE(std::get<std::vector<HeldTip>>(state.held.v).at(0).refund_required);
  EXPECT_EQ(state.failed.at(0).reason, "x");
  EXPECT_EQ(state.versions, (Versions{1, 2}));
}

}  // namespace
}  // namespace qb::live
