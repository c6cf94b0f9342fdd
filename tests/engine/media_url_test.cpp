/*
 * Checks how a media file's address is built from a server base and a file name, and the exact
 * error text for bases that cannot be used. Both tests run a table through media_url, which
 * returns either the address or an error.
 */
#include <gtest/gtest.h>

#include "engine/media_url.hpp"

namespace qb::engine {
namespace {

TEST(MediaUrl, Table) {
  struct Case {
    const char* base;
    const char* file;
    const char* url;
  };
  // The name is one path segment, so its slash becomes %2F and a percent sign %25, while é is
  // escaped as its two UTF-8 bytes. The base is normalised: the host is lowercased, a scheme's
  // default port is dropped and 127.1 becomes 127.0.0.1.
  const Case cases[] = {
      {"http://127.0.0.1:7840", "a b.mp3", "http://127.0.0.1:7840/media/a%20b.mp3"},
      {"http://127.0.0.1:7840/", "a b.mp3", "http://127.0.0.1:7840/media/a%20b.mp3"},
      {"http://127.0.0.1:7840", "x/y%z.png", "http://127.0.0.1:7840/media/x%2Fy%25z.png"},
      {"http://127.0.0.1:7840", "é#?.ogg", "http://127.0.0.1:7840/media/%C3%A9%23%3F.ogg"},
      {"HTTP://LocalHost:80/base/", "f.wav", "http://localhost/base/media/f.wav"},
      {"https://example.com:443", "f.wav", "https://example.com/media/f.wav"},
      {"http://127.1:7840", "f", "http://127.0.0.1:7840/media/f"},
      {"http://[::1]:7840", "f", "http://[::1]:7840/media/f"},
      // A query or fragment of the base stays after the name; the base before it is read anew.
      {"http://h/?q#frag", "f", "http://h/media/f?q#frag"},
      {"http://h/", "f", "http://h/media/f"},
      {"http://h/", "g h", "http://h/media/g%20h"},
  };
  for (const auto& c : cases) {
    auto r = media_url(c.base, c.file);
    // Stops the test at a failed row, since the result is dereferenced next.
    ASSERT_TRUE(r) << c.base << ": " << r.error().display();
    EXPECT_EQ(*r, c.url);
  }
}

TEST(MediaUrl, BadBases) {
  struct Case {
    const char* base;
    const char* error;
  };
  const Case cases[] = {
      {"", "bad server base : relative URL without a base"},
      {"127.0.0.1:7840", "bad server base 127.0.0.1:7840: relative URL without a base"},
      {"http://", "bad server base http://: empty host"},
      {"http://h:99999", "bad server base http://h:99999: invalid port number"},
      {"http://1.2.3.256", "bad server base http://1.2.3.256: invalid IPv4 address"},
      {"data:text/plain,x", "server base data:text/plain,x cannot hold a path"},
  };
  for (const auto& c : cases) {
    auto r = media_url(c.base, "f.mp3");
    ASSERT_FALSE(r) << c.base;
    EXPECT_EQ(r.error().display(), c.error);
  }
}

}  // namespace
}  // namespace qb::engine
