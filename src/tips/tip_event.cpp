/*
 * Applies the rules common to both services, so that their tips reach the engine in the same form.
 * The parsers read JSON values through string_at, tip_amount and tip_id, then pass the pieces to
 * make_tip_event; redact_token serves the listener's error texts instead.
 */
#include "tips/tip_event.hpp"

#include <charconv>
#include <cmath>

#include "json/write.hpp"
#include "text/percent.hpp"
#include "text/text.hpp"

namespace qb::tips {

std::string_view provider_word(TipProvider provider) {
  return provider == TipProvider::StreamElements ? "streamelements" : "streamlabs";
}

engine::TipEvent make_tip_event(TipProvider provider, std::string_view name, double amount, std::string_view currency,
                                std::string_view message) {
  engine::TipEvent tip;
  tip.provider = std::string(provider_word(provider));
  tip.user_name = text::trim(name);
  if (tip.user_name.empty()) tip.user_name = "Anonymous";
  // Made after the "Anonymous" fallback, so a nameless tip gets the key "anonymous".
  tip.user_key = text::to_lower(tip.user_name);
  tip.currency = text::to_upper(text::trim(currency));
  tip.message = text::trim(message);
  tip.amount = amount;
  return tip;
}

std::optional<double> tip_amount(const json::Value* v) {
  if (!v) return std::nullopt;
  double amount;
  if (v->is_number()) {
    amount = v->as_number();
  } else if (v->is_string()) {
    std::string s = text::trim(v->as_string());
    std::string_view digits = s;
    // std::from_chars accepts no leading plus, so "+5.00" is read as "5.00".
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty() ||
        !(std::isdigit(static_cast<unsigned char>(digits.front())) || digits.front() == '.' || digits.front() == '-'))
      return std::nullopt;  // "inf", "nan" and other words are not amounts
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), amount);
    // The whole string must be consumed: "5 USD" and "1,50" are refused, not cut down to 5 and 1.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (!std::isfinite(amount) || amount < 0) return std::nullopt;
  return amount;
}

std::optional<std::string> tip_id(const json::Value* v) {
  if (!v) return std::nullopt;
  if (v->is_string() && !v->as_string().empty()) return v->as_string();
  if (v->is_number()) return json::to_compact(*v);
  return std::nullopt;
}

namespace {
// `what` must not be empty, or the search would never advance; redact_token returns early for that
// case.
std::string replace_all(std::string_view text, std::string_view what) {
  std::string out;
  std::size_t i = 0;
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, i)) {
    out.append(text.substr(i, at - i));
    out += "***";
    i = at + what.size();
  }
  out.append(text.substr(i));
  return out;
}
}  // namespace

std::string redact_token(std::string_view text, std::string_view token) {
  if (token.empty()) return std::string(text);
  // The second pass catches the form used in URLs, where a token "a+b" appears as "a%2Bb".
  return replace_all(replace_all(text, token), text::form_urlencode(token));
}

const std::string* string_at(const json::Value* object, std::string_view key) {
  if (!object) return nullptr;
  auto v = object->find(key);
  // The pointer refers into the JSON value, so it must not be used after that value is gone.
  return v && v->is_string() ? &v->as_string() : nullptr;
}

}  // namespace qb::tips
