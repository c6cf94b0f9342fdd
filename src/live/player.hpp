#pragma once
// The alert player: plays the queued tip alerts one at a time as cards, text effects or the
// fallback card, tells the windows with "tip-alert" and answers each alert to the service. It
// runs on timers, so every wait of it follows the service's clock.

#include <memory>
#include <optional>
#include <string>

#include "live/service.hpp"

namespace qb::live {

// The card to play for a card alert, or the failure "item missing".
Result<Item> build_tip_alert_item(const Tip& tip, const std::optional<Item>& card, std::string_view alert_text);

class AlertPlayer;
// Starts the player over the receiver; it runs until the channel closes. The handle keeps it.
std::shared_ptr<AlertPlayer> run_alert_player(std::shared_ptr<LiveService> live, rt::QueueReceiver<AlertJob> jobs);

// The "tip-alert" payload.
std::string write_tip_alert_event(std::uint64_t seq, const Tip& tip, bool item_missing, bool tts);

}  // namespace qb::live
