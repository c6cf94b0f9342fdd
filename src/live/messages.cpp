/*
 * Converts live records to JSON text and back by handing each type to the generic json reader and
 * writer, and reduces a player description to a role and a name. A read that fails comes back as
 * the json error in the Expected. The writers come in two shapes: one returns a compact string,
 * the other appends to a TextWriter the caller has already opened, so a record can be nested in a
 * larger object.
 */
#include "live/messages.hpp"

#include "error/overload.hpp"
#include "json/write.hpp"
#include "live/json_tables.hpp"

namespace qb::live {

PlayerRole role_of(const PlayerInfo& p) {
  // A bare role word passes through unchanged. For an identity, `you` wins over the name: {you:
  // true, name: "Ana"} gives This, while the same name with you false gives Other.
  return std::visit(Overload{[](PlayerRole role) { return role; },
                             [](const PlayerIdentity& who) {
                               if (who.you) return PlayerRole::This;
                               return who.name ? PlayerRole::Other : PlayerRole::None;
                             }},
                    p.v);
}

std::optional<std::string> player_name_of(const PlayerInfo& p) {
  if (const auto* who = std::get_if<PlayerIdentity>(&p.v)) return who->name;
  return std::nullopt;
}

json::Expected<ServerMsg> read_server_message(std::string_view frame) { return json::read_text<ServerMsg>(frame); }

json::Expected<LiveSession> read_live_session(std::string_view text) { return json::read_text<LiveSession>(text); }

std::string write_live_session(const LiveSession& session) {
  std::string out;
  out.reserve(128);
  auto w = json::TextWriter::compact(out);
  json::write(w, session);
  return out;
}
void write_live_session(json::TextWriter& w, const LiveSession& session) { json::write(w, session); }

std::string write_live_client_message(const LiveClientMessage& message) { return json::write_compact(message); }

json::Expected<LiveClientMessage> read_live_client_message(std::string_view text) {
  return json::read_text<LiveClientMessage>(text);
}

std::string write_tip(const Tip& tip) { return json::write_compact(tip); }
void write_tip(json::TextWriter& w, const Tip& tip) { json::write(w, tip); }
void write_held_tip(json::TextWriter& w, const HeldTip& tip) { json::write(w, tip); }
void write_failed_tip(json::TextWriter& w, const FailedTip& tip) { json::write(w, tip); }

std::vector<std::string> collect_client_caps(const std::array<std::string_view, 11>& table, bool speech) {
  std::vector<std::string> out;
  // With speech off, the 11 words of LIVE_CAPABILITIES become 10, in unchanged order.
  for (auto word : table)
    if (speech || word != "tts") out.emplace_back(word);
  return out;
}

}  // namespace qb::live
