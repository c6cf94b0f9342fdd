#pragma once
// Reading the service's frames and writing the application's: server messages, the stored live
// session, client messages and the hello's capability words.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "json/error.hpp"
#include "live/records.hpp"

namespace qb::json {
class TextWriter;
}

namespace qb::live {

// One text frame: exactly one JSON object tagged by "t"; a repeated key, a missing required
// key or a value of the wrong type refuses the whole message.
json::Expected<ServerMsg> read_server_message(std::string_view frame);

// The stored session file (one JSON object, unknown keys skipped, "state" required).
json::Expected<LiveSession> read_live_session(std::string_view text);
// Compact: "state", "sessionId", "startedAt", "lastSeenAt" (null when absent), "paused", then
// "graceEndsAt", "endedAt", "endReason" only when present.
std::string write_live_session(const LiveSession& session);
void write_live_session(json::TextWriter& w, const LiveSession& session);

// Compact, "t" first, absent optional keys left out.
std::string write_live_client_message(const LiveClientMessage& message);
json::Expected<LiveClientMessage> read_live_client_message(std::string_view text);

// The front end's forms of the records.
std::string write_tip(const Tip& tip);
void write_tip(json::TextWriter& w, const Tip& tip);
void write_held_tip(json::TextWriter& w, const HeldTip& tip);
void write_failed_tip(json::TextWriter& w, const FailedTip& tip);

inline constexpr std::array<std::string_view, 11> LIVE_CAPABILITIES{
    "meme",         "caption",         "tts",   "text:banner", "text:shout", "text:neon",
    "text:rainbow", "text:typewriter", "alive", "session",     "pause"};

// The words of `table` in order, without "tts" when speech is off.
std::vector<std::string> collect_client_caps(const std::array<std::string_view, 11>& table, bool speech);

}  // namespace qb::live
