/*
 * Ties the live status to the JSON templates: one specialization lists the words for the
 * connection state, the other pairs each JSON key with the member that holds its value.
 */
#pragma once
// The key table of the tip session's status, as the windows read it.

#include "json/record.hpp"
#include "live/json_tables.hpp"
#include "live/service.hpp"

namespace qb::json {

// Nothing here names the enumerators, so only a word's position can tie it to its state: reorder
// both together.
template <>
struct Enum<live::ConnectionState> {
  static constexpr std::array<std::string_view, 5> words{"off", "connecting", "online", "authError", "error"};
};

template <>
struct Record<live::LiveStatus> {
  using T = live::LiveStatus;
  static constexpr std::string_view name = "LiveStatus";
  // Keys are spelled apart from the members, so renaming player_name leaves "playerName"
  // unchanged.
  static constexpr auto fields = std::tuple{field("state", &T::state),
                                            field("session", &T::session),
                                            field("player", &T::player),
                                            field("playerName", &T::player_name),
                                            field("queued", &T::queued),
                                            field("held", &T::held),
                                            field("failed", &T::failed),
                                            field("lastError", &T::last_error),
                                            field("lastAlertAt", &T::last_alert_at),
                                            field("upgradeRequired", &T::upgrade_required)};
};

}  // namespace qb::json
