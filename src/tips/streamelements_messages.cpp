/*
 * Turns a parsed StreamElements message into the one action the connection should take, and builds
 * the subscribe frame. Dispatch goes by the "type" string, and a message that is unknown or lacks
 * what it needs becomes Ignore. No state is kept here: the caller acts on the returned variant.
 */
#include "tips/streamelements_messages.hpp"

#include "json/write.hpp"

namespace qb::tips {

std::optional<ParsedTip> parse_streamelements_tip(const json::Value& data) {
  if (!data.is_object()) return std::nullopt;
  // Only a status string other than "success" rejects the record; a missing status, or one that is
  // not a string, passes.
  if (auto status = string_at(&data, "status"); status && *status != "success") return std::nullopt;
  const json::Value* donation = data.find("donation");
  // A donation that is not an object counts as missing. The amount is read only from there, so
  // such a record gives no tip, while name and message may also come from the top level.
  if (!donation || !donation->is_object()) donation = nullptr;
  auto amount = tip_amount(donation ? donation->find("amount") : nullptr);
  if (!amount) return std::nullopt;
  const std::string* name = string_at(donation ? donation->find("user") : nullptr, "username");
  if (!name) name = string_at(&data, "username");
  const std::string* message = string_at(donation, "message");
  if (!message) message = string_at(&data, "message");
  const std::string* currency = string_at(donation, "currency");
  ParsedTip t;
  t.tip = make_tip_event(TipProvider::StreamElements, name ? *name : "", *amount, currency ? *currency : "",
                         message ? *message : "");
  auto id = tip_id(data.find("_id"));
  if (!id) id = tip_id(data.find("tipId"));
  t.id = id.value_or("");
  return t;
}

StreamElementsAction handle_streamelements_message(const json::Value& m) {
  auto type = string_at(&m, "type");
  if (!type) return se::Ignore{};
  const json::Value* data = m.find("data");
  if (*type == "welcome") return se::Welcome{};
  if (*type == "response") {
    auto error = string_at(&m, "error");
    // A response without an error string is taken as the confirmation of the subscription.
    if (!error) return se::Subscribed{};
    if (*error == "err_unauthorized") return se::Failed{"StreamElements rejected the token"};
    auto message = string_at(data, "message");
    return se::Failed{"StreamElements: " + (message && !message->empty() ? *message : *error)};
  }
  if (*type == "reconnect") {
    auto token = string_at(data, "reconnect_token");
    // An empty token becomes none, so the next connection subscribes instead of trying to resume
    // with nothing.
    return se::Reconnect{token && !token->empty() ? std::optional(*token) : std::nullopt};
  }
  if (*type == "message") {
    auto topic = string_at(&m, "topic");
    if (!topic || *topic != "channel.tips" || !data) return se::Ignore{};
    if (auto tip = parse_streamelements_tip(*data)) return se::Tip{std::move(*tip)};
  }
  return se::Ignore{};
}

std::string subscribe_frame(std::string_view token, std::string_view nonce) {
  // Objects keep their keys in ascending order, which is the order the service expects.
  json::Value data = json::Value::object();
  data["token"] = token;
  data["token_type"] = "jwt";
  data["topic"] = "channel.tips";
  json::Value frame = json::Value::object();
  frame["data"] = std::move(data);
  frame["nonce"] = nonce;
  frame["type"] = "subscribe";
  return json::to_compact(frame);
}

}  // namespace qb::tips
