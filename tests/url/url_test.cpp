/*
 * Checks parse_url through tables of inputs, one for the normalised text of accepted addresses and
 * one for the exact message of each refusal.
 */
#include <gtest/gtest.h>

#include "url/url.hpp"

namespace qb::url {
namespace {

TEST(ParseUrl, NormalisesHref) {
  struct Case {
    const char* in;
    const char* href;
  };
  // Covers lower-casing, the added root path, escaped spaces, punycode hosts and backslashes read
  // as slashes. Dot segments are resolved too: /a/./b/../c drops "." and then b, leaving /a/c.
  const Case cases[] = {
      {"HTTP://EXAMPLE.COM", "http://example.com/"},
      {"https://tips.example/a/./b/../c?x=1 2#frag ment", "https://tips.example/a/c?x=1%202#frag%20ment"},
      {"  http://bücher.example/  ", "http://xn--bcher-kva.example/"},
      {"http:\\\\host\\path", "http://host/path"},
  };
  for (const auto& c : cases) {
    auto r = parse_url(c.in);
    ASSERT_TRUE(r) << c.in << ": " << r.error().display();
    EXPECT_EQ(r->href(), c.href);
  }
}

TEST(ParseUrl, Refusals) {
  // Some inputs miss by range: 99999 exceeds the highest port, 65535, and 256 the highest IPv4
  // octet, 255.
  const std::pair<const char*, const char*> cases[] = {
      {"example.com/a.mp3", "relative URL without a base"},
      {"http://", "empty host"},
      {"http://h:99999", "invalid port number"},
      {"http://h:8x", "invalid port number"},
      {"http://1.2.3.256", "invalid IPv4 address"},
      {"http://[::1", "invalid IPv6 address"},
      {"http://a<b/", "invalid domain character"},
  };
  for (const auto& [in, error] : cases) {
    auto r = parse_url(in);
    ASSERT_FALSE(r) << in;
    EXPECT_EQ(r.error().display(), error) << in;
  }
}

}  // namespace
}  // namespace qb::url
