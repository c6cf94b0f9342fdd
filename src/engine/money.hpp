#pragma once
// Amounts in minor units with an ISO 4217 code, as streamers and viewers read them: "$12.50",
// "€3", "500 JPY", "12 kr".

#include <cstdint>
#include <string>
#include <string_view>

namespace qb::engine {

std::string format_minor_amount(std::int64_t amount, std::string_view currency);

}  // namespace qb::engine
