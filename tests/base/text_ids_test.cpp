#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "ids/ids.hpp"
#include "paths/paths.hpp"
#include "testing/temp.hpp"
#include "text/text.hpp"

namespace qb {

TEST(Text, LowerTrimAndCount) {
  EXPECT_EQ(text::to_lower("VIRTUAL Ünit"), "virtual ünit");
  EXPECT_EQ(text::trim("\u3000\u00a0 hello world\t\u3000"), "hello world");
  EXPECT_EQ(text::trim(" \u3000 "), "");
  EXPECT_EQ(text::code_points("a\u00e9\U0001F514"), 3u);
  EXPECT_EQ(text::first_scalars("\U0001F514bell", 2), "\U0001F514b");
  EXPECT_TRUE(text::ascii_iequals("OBS", "obs"));
  EXPECT_FALSE(text::ascii_iequals("Ü", "ü"));
  EXPECT_FALSE(text::is_valid_utf8("\xff"));
}

TEST(Ids, UuidsAreVersionFourAndDistinct) {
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
  testing::ScopedEnv relative("XDG_DATA_HOME", "relative/dir");
  testing::ScopedEnv home("HOME", "/home/someone");
  EXPECT_EQ(paths::data_dir(), std::filesystem::path("/home/someone/.local/share") / paths::kAppId);
}

}  // namespace qb
