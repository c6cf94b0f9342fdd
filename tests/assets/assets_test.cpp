/*
 * Reads an embedded bundle back by path and checks the content type chosen for a name.
 */
#include <gtest/gtest.h>

#include "assets/assets.hpp"
#include "testing/temp.hpp"

const qb::assets::Bundle& test_bundle();

namespace qb::assets {

TEST(Assets, EmbeddedFilesReadBackExactly) {
  const auto& b = test_bundle();
  ASSERT_EQ(b.entries.size(), 2u);
  auto html = b.read("/app/index.html");
  ASSERT_TRUE(html);
  EXPECT_EQ(*html, testing::read_file(std::string(QB_FIXTURE_DIR) + "/index.html"));
  // Nested folders keep their path below `/app`.
  EXPECT_EQ(*b.read("/app/sub/a.css"), "body{color:red}\n");
  EXPECT_FALSE(b.read("/app/missing.js"));
  // The path must match whole: without its `/app` prefix the same file is not found.
  EXPECT_FALSE(b.read("/index.html"));
}

TEST(Assets, ContentTypesByExtension) {
  EXPECT_EQ(content_type("/a/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type("x.woff2"), "font/woff2");
  // A name with no extension falls back to plain bytes.
  EXPECT_EQ(content_type("noext"), "application/octet-stream");
}

}  // namespace qb::assets
