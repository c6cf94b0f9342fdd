/*
 * Builds the text of a tip alert by plain concatenation; one function writes the first line for
 * both the template and the finished caption, so their layout stays the same.
 */
#include "live/caption.hpp"

#include "engine/money.hpp"
#include "text/text.hpp"

namespace qb::live {

std::string tip_alert_line(std::string_view who, std::string_view amount) {
  std::string line(who);
  line += " - ";
  line += amount;
  return line;
}

std::string tip_alert_template(std::string_view who, std::string_view amount, std::string_view message) {
  std::string out = tip_alert_line(who, amount);
  // Only the test uses the trimmed text: a message that counts is added as given, outer spaces
  // included.
  if (!text::trim(message).empty()) {
    out += '\n';
    out += message;
  }
  return out;
}

std::string format_tip_caption(std::string_view name, std::int64_t amount, std::string_view currency) {
  std::string who = text::trim(name);
  if (who.empty()) who = "Anonymous";
  return tip_alert_line(who, engine::format_minor_amount(amount, currency));
}

}  // namespace qb::live
