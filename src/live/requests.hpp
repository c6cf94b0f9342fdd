#pragma once
// The streamer's commands to the tip session, each a request over the open socket that waits
// for its result, and the stop that cancels the alerts.

#include <optional>
#include <string>
#include <string_view>

#include "live/state.hpp"

namespace qb::live {

// Sends the message made with a fresh request id and waits for its result: success, or
// "offline", "timeout" or the service's own error text.
std::optional<std::string> live_request(LiveService& live,
                                        const std::function<LiveClientMessage(const std::string& id)>& message);
// Switches the tip session on or off; `source` is "manual" or "obs".
std::optional<std::string> set_live_session(LiveService& live, bool on, std::string_view source);
// The stream hook: the OBS watcher calls it when the stream output starts or stops.
std::optional<std::string> live_start_on_stream(LiveService& live, bool on);
std::optional<std::string> live_set_paused(LiveService& live, bool paused);
std::optional<std::string> live_take_over(LiveService& live);
std::optional<std::string> live_approve(LiveService& live, std::uint64_t seq);
std::optional<std::string> live_reject(LiveService& live, std::uint64_t seq);
std::optional<std::string> live_replay(LiveService& live, std::uint64_t seq);
std::optional<std::string> live_test(LiveService& live);
// Waits until a session is open in which this application plays the alerts.
bool wait_live_connected(LiveService& live, rt::Duration limit);

// "Stop all": cancels the tip alerts and pauses a running session.
void live_stop_all(LiveService& live);

}  // namespace qb::live
