#pragma once
// The streamer record of the tip service (the answer of GET /api/streamer and of a profile
// save) and its key table. The record goes to the windows as the service sent it; the table is
// where its shape is written down once: the windows' types are held to it, and the tip page
// address is read from it by its key.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/record.hpp"
#include "live/menu.hpp"
#include "live/menu_json.hpp"

namespace qb::live {

struct StreamerConnect {
  std::optional<std::string> status;  // "active" once payouts are connected
  bool charges_enabled = false;
  // Left out before a payout account is connected, and may be null; its case as the service
  // sends it. (The outer level is "left out", the inner one "null".)
  std::optional<std::optional<std::string>> currency;
};

struct StreamerMenu {
  std::int64_t count = 0;
  std::vector<MenuItem> items;
  std::int64_t version = 0;  // grows with every change of the menu
  std::string updated_at;
};

enum class MessageMode : std::uint8_t { off, automatic, hold };
enum class MessagesOnMode : std::uint8_t { automatic, hold };
enum class ModerationLevel : std::uint8_t { off, low, medium, high };
enum class TextEffects : std::uint8_t { on, off };

struct GoalWidget {
  std::string title;
  std::int64_t target = 0;  // minor units
  std::int64_t since = 0;   // seconds since the Unix epoch
};

struct StreamerWidgets {
  std::optional<GoalWidget> goal;
};

struct StreamerSettings {
  std::int64_t min_amount = 0;  // minor units
  MessageMode messages = MessageMode::hold;
  std::optional<MessagesOnMode> previous_messages;  // what switching messages back on returns to
  std::optional<ModerationLevel> moderation_level;  // none counts as medium
  std::vector<std::string> stop_words;
  std::optional<std::vector<std::string>> allow_words;
  std::optional<std::int64_t> tts_price;
  std::optional<TextEffects> text_effects;
  StreamerWidgets widgets;
  std::string language;
};

struct StreamerRecord {
  std::optional<std::string> slug;  // the tip page's link name
  std::optional<std::string> display_name;
  // The account's identifiers, which key the windows' unsent menu edits.
  std::optional<std::string> email;
  std::optional<std::string> device_id;
  std::optional<std::int64_t> from_price;  // the lowest menu price, minor units
  StreamerConnect connect;
  StreamerMenu menu;
  StreamerSettings settings;
  std::int64_t waiting_update = 0;  // paid effects that wait for an application update
};

}  // namespace qb::live

namespace qb::json {

template <>
struct Record<live::StreamerConnect> {
  using T = live::StreamerConnect;
  static constexpr std::string_view name = "StreamerConnect";
  static constexpr auto fields =
      std::tuple{field("status", &T::status).optional().omit_empty(), field("chargesEnabled", &T::charges_enabled),
                 field("currency", &T::currency).optional().omit_empty()};
};

template <>
struct Record<live::StreamerMenu> {
  using T = live::StreamerMenu;
  static constexpr std::string_view name = "StreamerMenu";
  static constexpr auto fields = std::tuple{field("count", &T::count), field("items", &T::items),
                                            field("version", &T::version), field("updatedAt", &T::updated_at)};
};

template <>
struct Enum<live::MessageMode> {
  static constexpr std::array<std::string_view, 3> words{"off", "auto", "hold"};
};
template <>
struct Enum<live::MessagesOnMode> {
  static constexpr std::array<std::string_view, 2> words{"auto", "hold"};
};
template <>
struct Enum<live::ModerationLevel> {
  static constexpr std::array<std::string_view, 4> words{"off", "low", "medium", "high"};
};
template <>
struct Enum<live::TextEffects> {
  static constexpr std::array<std::string_view, 2> words{"on", "off"};
};

template <>
struct Record<live::GoalWidget> {
  using T = live::GoalWidget;
  static constexpr std::string_view name = "GoalWidget";
  static constexpr auto fields =
      std::tuple{field("title", &T::title), field("target", &T::target), field("since", &T::since)};
};

template <>
struct Record<live::StreamerWidgets> {
  using T = live::StreamerWidgets;
  static constexpr std::string_view name = "StreamerWidgets";
  static constexpr auto fields = std::tuple{field("goal", &T::goal).optional().omit_empty()};
};

template <>
struct Record<live::StreamerSettings> {
  using T = live::StreamerSettings;
  static constexpr std::string_view name = "StreamerSettings";
  static constexpr auto fields = std::tuple{field("minAmount", &T::min_amount),
                                            field("messages", &T::messages),
                                            field("previousMessages", &T::previous_messages).optional().omit_empty(),
                                            field("moderationLevel", &T::moderation_level).optional().omit_empty(),
                                            field("stopWords", &T::stop_words),
                                            field("allowWords", &T::allow_words).optional().omit_empty(),
                                            field("ttsPrice", &T::tts_price).optional().omit_empty(),
                                            field("textEffects", &T::text_effects).optional().omit_empty(),
                                            field("widgets", &T::widgets),
                                            field("language", &T::language)};
};

template <>
struct Record<live::StreamerRecord> {
  using T = live::StreamerRecord;
  static constexpr std::string_view name = "StreamerRecord";
  static constexpr auto fields = std::tuple{field("slug", &T::slug).optional(),
                                            field("displayName", &T::display_name).optional(),
                                            field("email", &T::email).optional().omit_empty(),
                                            field("deviceId", &T::device_id).optional().omit_empty(),
                                            field("fromPrice", &T::from_price).optional(),
                                            field("connect", &T::connect),
                                            field("menu", &T::menu),
                                            field("settings", &T::settings),
                                            field("waitingUpdate", &T::waiting_update)};
};

}  // namespace qb::json
