#pragma once
// Card templates (the caption and the speech text) with the placeholders "{user}", "{item}",
// "{amount}" and "{message}", and the values a play's source puts into them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "engine/play_source.hpp"

namespace qb::engine {

struct CountAmount {
  std::uint32_t count = 0;
};
struct DecimalAmount {
  double value = 0;
  std::string currency;
};
struct MinorAmount {
  std::int64_t minor = 0;
  std::string currency;
};
using TemplateAmount = std::variant<std::monostate, CountAmount, DecimalAmount, MinorAmount>;

struct TemplateValues {
  std::string user;
  TemplateAmount amount;
  std::string message;
};

// A manual play speaks as "Quibbet" with "Thanks for the stream!".
TemplateValues template_values_from_source(const PlaySource& source);

// Counts as plain integers; decimals rounded to two places, shortest form, then " CODE" when a
// code is given; minor units through the currency formatter.
std::string format_amount(const TemplateAmount& amount);

// One left-to-right pass, no recursion into what a placeholder put in; trimmed; none when empty.
std::optional<std::string> render_item_template(std::string_view tmpl, std::string_view user, std::string_view item,
                                                const TemplateAmount& amount, std::string_view message);
inline std::optional<std::string> render_item_template(std::string_view tmpl, const TemplateValues& v,
                                                       std::string_view item, std::string_view message) {
  return render_item_template(tmpl, v.user, item, v.amount, message);
}

}  // namespace qb::engine
