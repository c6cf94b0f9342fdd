// Percent-encoding of URLs and form queries.
#include <gtest/gtest.h>

#include "text/percent.hpp"
#include "text/text.hpp"

namespace qb {
namespace {

TEST(Percent, Decode) {
  struct Case {
    std::string in;
    bool plus_is_space;
    std::string out;
  };
  const Case cases[] = {
      {"a%2Bb.gif", false, "a+b.gif"},
      {"%41%62%7e%7E", false, "Ab~~"},
      {"%zz", false, "%zz"},  // not hex: stays as written
      {"%4", false, "%4"},    // cut short at the end
      {"a%", false, "a%"},
      {"100%.gif", false, "100%.gif"},
      {"%+5", false, "%+5"},
      {"%%41", false, "%A"},
      {"a+b", false, "a+b"},
      {"a+b%2B", true, "a b+"},  // an escaped "+" stays a plus in a form
      {"%C3%BC%E2%82%AC", false, "ü€"},
      {"%FF%00", false, std::string("\xFF\0", 2)},  // bytes, not text
  };
  for (const auto& c : cases) EXPECT_EQ(text::percent_decode(c.in, c.plus_is_space), c.out) << c.in;
  EXPECT_EQ(text::lossy_utf8(text::percent_decode("%FFa")),
            "\xEF\xBF\xBD"
            "a");
}

TEST(Percent, FormEncode) {
  EXPECT_EQ(text::form_urlencode("{\"a\":1} *-._~"), "%7B%22a%22%3A1%7D+*-._%7E");
  EXPECT_EQ(text::form_urlencode("a/b c*-._~é"), "a%2Fb+c*-._%7E%C3%A9");
  // What the encoder writes, the form decoder reads back.
  const std::string bytes = "k=a&b+c %\xFF";
  EXPECT_EQ(text::form_pairs("v=" + text::form_urlencode(bytes)),
            (std::vector<std::pair<std::string, std::string>>{{"v", bytes}}));
}

TEST(Percent, FormPairs) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(text::form_pairs("a=1&b=x+y%21&&flag&=v&c=%zz&"),
            (Pairs{{"a", "1"}, {"b", "x y!"}, {"flag", ""}, {"", "v"}, {"c", "%zz"}}));
  EXPECT_EQ(text::form_pairs("k=a%3Db%26c"), (Pairs{{"k", "a=b&c"}}));
  EXPECT_TRUE(text::form_pairs("").empty());
}

}  // namespace
}  // namespace qb
