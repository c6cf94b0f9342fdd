/*
 * Checks the text helpers, the id and digest functions and the per-user folders. The text cases
 * dwell on where Unicode rules and ASCII rules part, and on broken UTF-8.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <utility>
#include <vector>

#include "ids/ids.hpp"
#include "paths/paths.hpp"
#include "testing/temp.hpp"
#include "text/text.hpp"

namespace qb {

TEST(Text, LowerTrimAndCount) {
  EXPECT_EQ(text::to_lower("VIRTUAL Ünit"), "virtual ünit");
  EXPECT_EQ(text::trim("\u3000\u00a0 hello world\t\u3000"), "hello world");
  EXPECT_EQ(text::trim(" \u3000 "), "");
  // Counts code points, not bytes: 1 + 2 + 4 bytes make 3.
  EXPECT_EQ(text::code_points("a\u00e9\U0001F514"), 3u);
  EXPECT_EQ(text::first_scalars("\U0001F514bell", 2), "\U0001F514b");
  EXPECT_TRUE(text::ascii_iequals("OBS", "obs"));
  // Only A to Z are folded here, unlike in to_lower, which also maps Ü to ü.
  EXPECT_FALSE(text::ascii_iequals("Ü", "ü"));
  EXPECT_FALSE(text::is_valid_utf8("\xff"));
}

// The quick comparison agrees with the whole lower-casing for every code point between
// letters, and for the contexts that lower-casing reads (final sigma, dotted capital I).
TEST(Text, LowerCaseEqualsAgreesWithToLower) {
  for (char32_t c = 1; c < 0x20000; ++c) {
    // Surrogates are not characters of their own and have no valid UTF-8 form.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string s = "Q";
    text::append_utf8(s, c);
    s += "z";
    ASSERT_TRUE(text::lower_case_equals(s, text::to_lower(s))) << static_cast<unsigned>(c);
  }
  for (std::string s : {"ΟΔΟΣ ΣΑΣ", "İstanbul", "Air \xff Horn", "\xe2\x82", "ǅemal", ""})
    EXPECT_TRUE(text::lower_case_equals(s, text::to_lower(s))) << s;
  // Only the first string is lowered, so the second must be lower case already: the Kelvin sign
  // becomes "k" and does not equal "K". İ lowers to an i with a combining dot, and a Σ that ends a
  // word becomes ς, not σ.
  struct Case {
    std::string s, lowered;
  } differ[] = {
      {"Air Horn", "air horn "}, {"Air Horn", "air hor"}, {"AIR", "ai"}, {"İ", "i"},
      {"ΟΔΟΣ", "οδοσ"},          {"Ünit", "unit"},        {"", "a"},     {"\u212A", "K"},
  };
  for (const auto& c : differ) EXPECT_FALSE(text::lower_case_equals(c.s, c.lowered)) << c.s;
  EXPECT_TRUE(text::lower_case_equals("\u212A", "k"));  // Kelvin sign
}

// Header and environment lists: items split at commas and trimmed of spaces and tabs only.
TEST(Text, CommaListItems) {
  const std::pair<std::string_view, std::vector<std::string_view>> cases[] = {
      {"a,b", {"a", "b"}},          {" chunked ,\tgzip\t", {"chunked", "gzip"}},
      {"a,,b,", {"a", "", "b"}},    {" , ", {"", ""}},
      {"\xc2\xa0x", {"\xc2\xa0x"}},  // a no-break space is not a blank here
  };
  for (const auto& [list, want] : cases) {
    std::vector<std::string_view> got;
    // Each call takes the front item off rest. A trailing comma leaves rest empty and so adds no
    // item: "a,,b," gives "a", "" and "b".
    for (std::string_view rest = list; !rest.empty();) got.push_back(text::next_list_item(rest));
    EXPECT_EQ(got, want) << list;
  }
}

TEST(Ids, UuidsAreVersionFourAndDistinct) {
  // The fixed 4 is the version digit, and 8, 9, a or b holds the variant bits.
  std::regex v4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto u = ids::uuid_v4();
    EXPECT_TRUE(std::regex_match(u, v4)) << u;
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 200u);
  auto tok = ids::random_token(32);
  EXPECT_EQ(tok.size(), 32u);
  EXPECT_TRUE(std::all_of(tok.begin(), tok.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }));
}

TEST(Ids, Sha256KnownDigest) {
  EXPECT_EQ(ids::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(ids::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Paths, FollowTheXdgVariables) {
  testing::XdgSandbox xdg;
  EXPECT_EQ(paths::data_dir(), xdg.root() / "data" / paths::kAppId);
  EXPECT_EQ(paths::log_dir(), xdg.root() / "state" / paths::kAppId / "logs");
  // The XDG rules have relative paths ignored, so the folder falls back to .local/share under
  // HOME.
  testing::ScopedEnv relative("XDG_DATA_HOME", "relative/dir");
  testing::ScopedEnv home("HOME", "/home/someone");
  EXPECT_EQ(paths::data_dir(), std::filesystem::path("/home/someone/.local/share") / paths::kAppId);
}

}  // namespace qb
