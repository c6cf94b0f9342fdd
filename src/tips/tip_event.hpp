#pragma once
// The rules both tip services share: a tip built from a provider's record, the amount and id
// rules for its JSON values, and the removal of the user's token from error texts.

#include <optional>
#include <string>
#include <string_view>

#include "engine/stream_event.hpp"
#include "json/value.hpp"
#include "status/hub.hpp"

namespace qb::tips {

using status::TipProvider;

// "streamelements" or "streamlabs".
std::string_view provider_word(TipProvider provider);

// A tip with its provider's id (empty: none; such a tip is never taken for a repeat).
struct ParsedTip {
  std::string id;
  engine::TipEvent tip;
  bool operator==(const ParsedTip&) const = default;
};

// Name trimmed ("Anonymous" when empty) and lower-cased as the key; currency trimmed and upper
// case; message trimmed; amount as given.
engine::TipEvent make_tip_event(TipProvider provider, std::string_view name, double amount, std::string_view currency,
                                std::string_view message);

// A JSON number, or a decimal number in a string; finite and not negative. None: no tip.
std::optional<double> tip_amount(const json::Value* v);
// A non-empty string as sent, or a number in its JSON text; none otherwise.
std::optional<std::string> tip_id(const json::Value* v);

// The token, and its form-urlencoded form, replaced with "***"; an empty token changes nothing.
std::string redact_token(std::string_view text, std::string_view token);

// A string member of an object, or none.
const std::string* string_at(const json::Value* object, std::string_view key);

}  // namespace qb::tips
