/*
 * Runs with_overrides on one fixed base config against a table of made-up environments, each
 * handed over through a lookup callback, and checks the three fields that come back.
 */
#include "net/service_config.hpp"

#include <gtest/gtest.h>

#include <map>

namespace qb::net {
namespace {

TEST(ServiceConfig, TheEnvironmentOverridesTheChatAndTipAddressesOnlyWhenItGivesThem) {
  ServiceConfig base;
  base.chat_url = "wss://chat.example:443";
  base.chat_host = "chat.example";
  base.tip_api_base = "https://tips.example";
  struct Case {
    std::map<std::string, std::string> env;
    std::string chat_url;
    // Cases that give no third value expect the base's tip address to survive.
    std::string tip_api_base = "https://tips.example";
  };
  const Case cases[] = {
      {{}, "wss://chat.example:443"},
      {{{"QUIBBET_CHAT_URL", ""}, {"QUIBBET_TIP_API_BASE", ""}}, "wss://chat.example:443"},
      {{{"QUIBBET_CHAT_URL", "ws://127.0.0.1:4567"}}, "ws://127.0.0.1:4567"},
      {{{"QUIBBET_TIP_API_BASE", "http://127.0.0.1:4568"}}, "wss://chat.example:443", "http://127.0.0.1:4568"},
      {{{"QUIBBET_CHAT_HOST", "other"}, {"CHAT_URL", "ws://127.0.0.1:1"}}, "wss://chat.example:443"},
  };
  for (const auto& c : cases) {
    auto got = with_overrides(base, [&](const char* name) {
      auto it = c.env.find(name);
      // Null means the variable is unset; a variable set to "" arrives as an empty string, and the
      // second case expects that to keep the base value too.
      return it == c.env.end() ? nullptr : it->second.c_str();
    });
    EXPECT_EQ(got.chat_url, c.chat_url);
    EXPECT_EQ(got.chat_host, "chat.example");
    EXPECT_EQ(got.tip_api_base, c.tip_api_base);
  }
}

}  // namespace
}  // namespace qb::net
