#pragma once
// A viewer event the engine dispatches to the cards' triggers: the chat events of the streaming
// site (as the chat reader parses them) and the tips of the tip listeners.

#include <cstdint>
#include <string>
#include <variant>

namespace qb::engine {

struct ChatMessage {
  std::string login;
  std::string display_name;
  std::string text;
  bool moderator = false;
  bool broadcaster = false;
  bool subscriber = false;
  bool vip = false;
  bool operator==(const ChatMessage&) const = default;
};

struct ChatCheer {
  std::string login;
  std::string display_name;
  std::string text;
  std::uint32_t bits = 0;
  bool operator==(const ChatCheer&) const = default;
};

struct ChatRedemption {
  std::string login;
  std::string display_name;
  std::string reward_id;  // the custom reward id
  std::string input;
  bool operator==(const ChatRedemption&) const = default;
};

struct ChatSub {
  std::string login;
  std::string display_name;
  std::string text;
  std::uint32_t months = 0;
  std::uint32_t gift_count = 0;
  bool is_gift = false;
  bool operator==(const ChatSub&) const = default;
};

struct ChatRaid {
  std::string login;
  std::string display_name;
  std::uint32_t viewers = 0;
  bool operator==(const ChatRaid&) const = default;
};

struct TipEvent {
  std::string provider;   // "streamlabs", "streamelements" or "test"
  std::string user_key;   // the user name lower-cased
  std::string user_name;  // trimmed; "Anonymous" when empty
  std::string currency;   // trimmed, upper-cased
  std::string message;
  double amount = 0;  // major units
  bool operator==(const TipEvent&) const = default;
};

using StreamEvent = std::variant<ChatMessage, ChatCheer, ChatRedemption, ChatSub, ChatRaid, TipEvent>;

}  // namespace qb::engine
