/*
 * Feeds split_ws_url one table of addresses it must take apart and one it must refuse, comparing
 * the parts of the first and the exact error text of the second.
 */
#include "net/url_parts.hpp"

#include <gtest/gtest.h>

namespace qb::net {
namespace {

TEST(SplitWsUrl, Parts) {
  struct Case {
    const char* url;
    bool tls;
    const char* host;
    std::uint16_t port;
    const char* target;
    const char* host_header;
  };
  // The last case shows the defaults and clean-up: with no port ws gives 80, the space becomes %20
  // and #frag is dropped. An IPv6 host loses its brackets in host but keeps them in the Host
  // header.
  const Case cases[] = {
      {"ws://127.0.0.1:8080/a?b=1", false, "127.0.0.1", 8080, "/a?b=1", "127.0.0.1:8080"},
      {"WSS://Example.COM/socket.io/?EIO=3&transport=websocket", true, "example.com", 443,
       "/socket.io/?EIO=3&transport=websocket", "example.com"},
      // A default port named in the address is no port of the Host header.
      {"wss://irc-ws.chat.twitch.tv:443", true, "irc-ws.chat.twitch.tv", 443, "/", "irc-ws.chat.twitch.tv"},
      {"ws://[::1]:9000/x", false, "::1", 9000, "/x", "[::1]:9000"},
      {"ws://h/p q#frag", false, "h", 80, "/p%20q", "h"},
  };
  for (const auto& c : cases) {
    auto p = split_ws_url(c.url);
    // Must be an ASSERT, since the lines below dereference p.
    ASSERT_TRUE(p) << c.url << ": " << p.error().display();
    EXPECT_EQ(p->tls, c.tls) << c.url;
    EXPECT_EQ(p->host, c.host) << c.url;
    EXPECT_EQ(p->port, c.port) << c.url;
    EXPECT_EQ(p->target, c.target) << c.url;
    EXPECT_EQ(p->host_header(), c.host_header) << c.url;
  }
}

TEST(SplitWsUrl, Refusals) {
  // Port 0 fits in 16 bits yet is refused just as 70000 is, which does not fit.
  const std::pair<const char*, const char*> cases[] = {
      {"https://example.com/", "unsupported URL scheme `https`"},
      {"ws://", "empty host"},
      {"ws://h:0", "invalid port number"},
      {"ws://h:70000", "invalid port number"},
      {"/socket", "relative URL without a base"},
  };
  for (const auto& [url, error] : cases) {
    auto p = split_ws_url(url);
    ASSERT_FALSE(p) << url;
    EXPECT_EQ(p.error().display(), error) << url;
  }
}

}  // namespace
}  // namespace qb::net
