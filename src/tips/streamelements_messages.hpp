#pragma once
// The StreamElements socket's JSON messages: what each one asks of the connection, the tips it
// carries, and the subscribe message.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "json/value.hpp"
#include "tips/tip_event.hpp"

namespace qb::tips {

namespace se {
struct Welcome {};
struct Subscribed {};
struct Failed {
  std::string text;
};
struct Reconnect {
  std::optional<std::string> token;
};
struct Tip {
  ParsedTip tip;
};
struct Ignore {};
}  // namespace se

using StreamElementsAction = std::variant<se::Welcome, se::Subscribed, se::Failed, se::Reconnect, se::Tip, se::Ignore>;

StreamElementsAction handle_streamelements_message(const json::Value& message);
std::optional<ParsedTip> parse_streamelements_tip(const json::Value& data);

// {"data":{"token":…,"token_type":"jwt","topic":"channel.tips"},"nonce":…,"type":"subscribe"}
std::string subscribe_frame(std::string_view token, std::string_view nonce);

}  // namespace qb::tips
