#pragma once
// The caption line of a tip alert: "Ann - $5", "Anonymous - €2.50". Amounts themselves are
// written by engine::format_minor_amount, which the engine's templates share.

#include <cstdint>
#include <string>
#include <string_view>

namespace qb::live {

// The tip alert's line, who and how much: the caption above and the alert card's template (of
// the placeholders "{user}" and "{amount}") are both written by it.
std::string tip_alert_line(std::string_view who, std::string_view amount);

// The alert card's caption template: the line above, and the tip's message below it unless that
// is blank. The live alert passes the placeholder "{message}", the streamer's test its own text.
std::string tip_alert_template(std::string_view who, std::string_view amount, std::string_view message);

std::string format_tip_caption(std::string_view name, std::int64_t amount, std::string_view currency);

}  // namespace qb::live
