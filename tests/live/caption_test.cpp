// Amounts and captions of tip alerts.
#include <gtest/gtest.h>

#include <limits>

#include "engine/money.hpp"
#include "live/caption.hpp"

namespace qb::live {
namespace {

// Pins how an amount in a currency's minor units becomes text, and how a tip caption joins that
// text to the giver's name. Captions drop a zero fraction, so 500 USD reads $5.
TEST(Amounts, DecimalsAndSymbolsPerCurrency) {
  struct Case {
    std::int64_t amount;
    const char* currency;
    const char* out;
  };
  // The lowest int64 has no positive counterpart in its own type, so its digits must come out
  // without a plain negation.
  const Case cases[] = {
      {500, "JPY", "500 JPY"},    {-250, "EUR", "-€2.50"},
      {1234, "KWD", "1.234 KWD"}, {1000, "kwd", "1 KWD"},
      {1050, "chf", "10.50 CHF"}, {12345, "sek", "123.45 kr"},
      {999, "US", "9.99 US"},     {150, "xyz", "1.50 XYZ"},
      {150, "€ü", "1.50 €ü"},     {std::numeric_limits<std::int64_t>::min(), "USD", "-$92233720368547758.08"},
  };
  for (const auto& c : cases) EXPECT_EQ(engine::format_minor_amount(c.amount, c.currency), c.out) << c.currency;
}

TEST(Amounts, CaptionTrimsTheNameOrSaysAnonymous) {
  EXPECT_EQ(format_tip_caption("  Ann ", 500, "USD"), "Ann - $5");
  EXPECT_EQ(format_tip_caption("", 250, "EUR"), "Anonymous - €2.50");
  // U+3000 is the ideographic space; it is trimmed like ASCII blanks.
  EXPECT_EQ(format_tip_caption(" \u3000\t", 250, "EUR"), "Anonymous - €2.50");
}

}  // namespace
}  // namespace qb::live
