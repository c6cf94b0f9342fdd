#include "net/service_config.hpp"

#include <gtest/gtest.h>

#include <map>

namespace qb::net {
namespace {

TEST(ServiceConfig, TheEnvironmentOverridesTheChatAddressOnlyWhenItGivesOne) {
  ServiceConfig base;
  base.chat_url = "wss://chat.example:443";
  base.chat_host = "chat.example";
  base.tip_api_base = "https://tips.example";
  struct Case {
    std::map<std::string, std::string> env;
    std::string chat_url;
  };
  const Case cases[] = {
      {{}, "wss://chat.example:443"},
      {{{"QUIBBET_CHAT_URL", ""}}, "wss://chat.example:443"},
      {{{"QUIBBET_CHAT_URL", "ws://127.0.0.1:4567"}}, "ws://127.0.0.1:4567"},
      {{{"QUIBBET_CHAT_HOST", "other"}, {"CHAT_URL", "ws://127.0.0.1:1"}}, "wss://chat.example:443"},
  };
  for (const auto& c : cases) {
    auto got = with_overrides(base, [&](const char* name) {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    });
    EXPECT_EQ(got.chat_url, c.chat_url);
    EXPECT_EQ(got.chat_host, "chat.example");
    EXPECT_EQ(got.tip_api_base, "https://tips.example");
  }
}

}  // namespace
}  // namespace qb::net
