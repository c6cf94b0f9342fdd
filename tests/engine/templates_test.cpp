/*
 * Pins the text made from a play's source: the filled-in item template, money in minor units, and
 * the JSON of sources and play log entries. Template rows go through render(), which turns a
 * source into values and then fills the template, with nullopt for a blank result. The JSON tests
 * compare whole strings, so key order and the choice between null and a left-out key are part of
 * what they hold fixed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/money.hpp"
#include "engine/play_source.hpp"
#include "engine/templates.hpp"

namespace qb::engine {
namespace {

std::optional<std::string> render(std::string_view tmpl, const PlaySource& src, std::string_view item = "Airhorn") {
  auto v = template_values_from_source(src);
  return render_item_template(tmpl, v, item, v.message);
}

TEST(Templates, RenderTable) {
  // An empty display name falls back to the login; the cheer below has one, and it wins over "u".
  TwitchSource no_display{"login", "chat", std::nullopt, "hello there", ""};
  TwitchSource cheer{"u", "cheer", 100, std::nullopt, "Disp"};
  TwitchSource raid{"u", "raid", 42, std::nullopt, "Raider"};
  struct Case {
    const char* tmpl;
    PlaySource source;
    std::optional<std::string> out;
  };
  // Placeholders match exactly, so {User} and {user } stay as typed. Filling is a single pass: a
  // viewer whose message is "{message}" gets it back literally, not expanded again. Tips round to
  // two decimals and lose trailing zeros (4.999 gives 5, 12.5 stays 12.5). 0.125 is exact in
  // binary, so expecting 0.13 demands that halves round up, where rounding to even would give
  // 0.12.
  const Case cases[] = {
      {"{user}: {message}", ManualSource{}, "Quibbet: Thanks for the stream!"},
      {"{amount}", HotkeySource{}, std::nullopt},
      {"{User} {user }", ManualSource{}, "{User} {user }"},
      {"{{user}", ManualSource{}, "{Quibbet"},
      {"hi {user", ManualSource{}, "hi {user"},
      {"  a   {item}  b  ", plays::ApiSource{}, "a   Airhorn  b"},
      {"{user}", no_display, "login"},
      {"{user} {amount}", cheer, "Disp 100"},
      {"{amount} viewers", raid, "42 viewers"},
      {"[{amount}]", TwitchSource{"u", "chat", std::nullopt, "x", ""}, "[]"},
      {"{amount}", TipSource{"test", "bob", 4.999, "EUR", std::nullopt}, "5 EUR"},
      {"{amount}", TipSource{"test", "bob", 10, "", std::nullopt}, "10"},
      {"{amount}", TipSource{"test", "bob", 12.5, "USD", std::nullopt}, "12.5 USD"},
      {"{amount}", TipSource{"test", "bob", 1.234, "", std::nullopt}, "1.23"},
      {"{amount}", TipSource{"test", "bob", 0.125, "", std::nullopt}, "0.13"},
      {"{amount}", TruneSource{1, "ann", 1250, "usd", std::nullopt, false}, "$12.50"},
      {"{user} said {message}", TwitchSource{"u", "chat", std::nullopt, "{message}", "{user}"},
       "{user} said {message}"},
      {" \u3000 ", ManualSource{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(render(c.tmpl, c.source), c.out) << c.tmpl;
}

TEST(Templates, FormatMinorAmountTable) {
  struct Case {
    std::int64_t amount;
    const char* currency;
    const char* out;
  };
  // The currency sets the number of decimals: none for JPY, three for BHD, two for USD and for an
  // unknown code. They are dropped just when the fraction is zero, so 2000 BHD units give "2" but
  // 1200 give "1.200". The smallest int64 has no positive counterpart, so its sign can't be
  // handled by plain negation.
  const Case cases[] = {
      {1050, "USD", "$10.50"},    {1000, "USD", "$10"},
      {5, "USD", "$0.05"},        {0, "USD", "$0"},
      {-250, "EUR", "-€2.50"},    {-5, "usd", "-$0.05"},
      {500, "JPY", "500 JPY"},    {501, "jpy", "501 JPY"},
      {1234, "BHD", "1.234 BHD"}, {1200, "BHD", "1.200 BHD"},
      {2000, "BHD", "2 BHD"},     {350, "SEK", "3.50 kr"},
      {999, "", "9.99"},          {100, "GBP", "£1"},
      {123, "us", "1.23 US"},     {std::numeric_limits<std::int64_t>::min(), "JPY", "-9223372036854775808 JPY"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_minor_amount(c.amount, c.currency), c.out) << c.amount << c.currency;
}

TEST(PlayRecords, SourceJson) {
  EXPECT_EQ(play_source_to_json(ManualSource{}), R"({"type":"manual"})");
  EXPECT_EQ(play_source_to_json(plays::RemoteSource{}), R"({"type":"remote"})");
  // A missing amount or message is written as null, while an empty display name leaves its key
  // out.
  EXPECT_EQ(play_source_to_json(TwitchSource{"u", "chat", std::nullopt, std::nullopt, ""}),
            R"({"type":"twitch","user":"u","kind":"chat","amount":null,"message":null})");
  EXPECT_EQ(play_source_to_json(TwitchSource{"u", "cheer", 100, "yo", "U"}),
            R"({"type":"twitch","user":"u","kind":"cheer","amount":100,"message":"yo","displayName":"U"})");
  EXPECT_EQ(play_source_to_json(TipSource{"streamlabs", "bob", 5.0, "USD", std::nullopt}),
            R"({"type":"tip","provider":"streamlabs","user":"bob","amount":5.0,"currency":"USD","message":null})");
  // JSON has no infinity, so a non-finite amount becomes null.
  EXPECT_EQ(play_source_to_json(TipSource{"test", "b", std::numeric_limits<double>::infinity(), "", "m"}),
            R"({"type":"tip","provider":"test","user":"b","amount":null,"currency":"","message":"m"})");
  EXPECT_EQ(play_source_to_json(TruneSource{7, "ann", -300, "EUR", "hi", true}),
            R"({"type":"trune","seq":7,"user":"ann","amount":-300,"currency":"EUR","message":"hi","test":true})");
}

TEST(PlayRecords, EntryWithoutCard) {
  // Without a card the id is null but the name stays an empty string, and the source is nested as
  // an object.
  PlayLogEntry e{1700000000000, std::nullopt, "", ManualSource{}, "stopped", ""};
  EXPECT_EQ(
      play_log_entry_to_json(e),
      R"({"at":1700000000000,"itemId":null,"itemName":"","source":{"type":"manual"},"outcome":"stopped","detail":""})");
}

}  // namespace
}  // namespace qb::engine
