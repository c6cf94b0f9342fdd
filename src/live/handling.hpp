#pragma once
// How the tip session acts on what the service sends: its messages, the session it names and
// the versions it demands.

#include "live/state.hpp"

namespace qb::live {

void handle_server_message(LiveService& live, ServerMsg message, bool plays_alerts);
void apply_live_session(LiveService& live, LiveSession session);
void apply_versions(LiveService& live, const Versions& versions);

}  // namespace qb::live
