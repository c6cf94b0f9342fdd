/*
 * Turns a play's source into a name, an amount and a message, and fills a card's template with
 * them. The amount keeps its kind, a plain count, a decimal value or minor units, until
 * format_amount words it. Rendering is a single pass from left to right that answers none when
 * nothing but white space comes out.
 */
#include "engine/templates.hpp"
#include "engine/overload.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "engine/money.hpp"
#include "text/text.hpp"

namespace qb::engine {

TemplateValues template_values_from_source(const PlaySource& source) {
  return std::visit(
      Overload{
          [](const ManualSource&) {
            return TemplateValues{"Quibbet", {}, "Thanks for the stream!"};
          },
          [](const TwitchSource& t) {
            // The display name may be empty; the user name then takes its place.
            TemplateValues v{t.display_name.empty() ? t.user : t.display_name, {}, t.message.value_or("")};
            // Without an amount the value stays empty, and "{amount}" renders as nothing.
            if (t.amount) v.amount = CountAmount{*t.amount};
            return v;
          },
          [](const TipSource& t) {
            return TemplateValues{t.user, DecimalAmount{t.amount, t.currency}, t.message.value_or("")};
          },
          [](const TruneSource& t) {
            return TemplateValues{t.user, MinorAmount{t.amount, t.currency}, t.message.value_or("")};
          },
          [](const auto&) { return TemplateValues{}; },
      },
      source);
}

namespace {
std::string format_decimal(double v) {
  if (!std::isfinite(v)) return fmt::format("{}", v);
  // Two decimals at most, with no padding: 3.456 gives "3.46", 12.5 gives "12.5" and 5 gives "5".
  double rounded = std::round(v * 100.0) / 100.0;  // half away from zero
  if (rounded == 0) rounded = 0;                   // no "-0"
  // Fixed notation writes out every digit, and the largest finite double has 309 before the point,
  // so the buffer leaves room for sign and decimals.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, rounded, std::chars_format::fixed);
  if (ec != std::errc{}) return fmt::format("{}", rounded);
  return std::string(buf, end);
}
}  // namespace

std::string format_amount(const TemplateAmount& amount) {
  return std::visit(Overload{
                        [](std::monostate) { return std::string(); },
                        [](const CountAmount& c) { return fmt::format("{}", c.count); },
                        [](const DecimalAmount& d) {
                          std::string s = format_decimal(d.value);
                          if (!d.currency.empty()) s += " " + d.currency;
                          return s;
                        },
                        [](const MinorAmount& m) { return format_minor_amount(m.minor, m.currency); },
                    },
                    amount);
}

// Inserted values are not scanned again, so a message holding "{user}" is spoken as written. Each
// step moves `i` past the whole placeholder, and the added number is its length.
std::optional<std::string> render_item_template(std::string_view tmpl, std::string_view user, std::string_view item,
                                                const TemplateAmount& amount, std::string_view message) {
  std::string out;
  std::size_t i = 0;
  while (i < tmpl.size()) {
    std::size_t brace = tmpl.find('{', i);
    if (brace == std::string_view::npos) {
      out.append(tmpl.substr(i));
      break;
    }
    out.append(tmpl.substr(i, brace - i));
    std::string_view at = tmpl.substr(brace);
    if (at.starts_with("{user}")) {
      out.append(user);
      i = brace + 6;
    } else if (at.starts_with("{item}")) {
      out.append(item);
      i = brace + 6;
    } else if (at.starts_with("{message}")) {
      out.append(message);
      i = brace + 9;
    } else if (at.starts_with("{amount}")) {
      if (!std::holds_alternative<std::monostate>(amount)) out += format_amount(amount);
      i = brace + 8;
    } else {
      // A brace that opens no known placeholder is kept as text, and the search resumes right
      // after it, so "{{user}" gives a brace and then the name.
      out += '{';
      i = brace + 1;
    }
  }
  // Trims only the ends; spaces left around an empty value inside the text stay.
  std::string trimmed = text::trim(out);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

}  // namespace qb::engine
