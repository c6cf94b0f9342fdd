#pragma once
// The caption line of a tip alert: "Ann - $5", "Anonymous - €2.50". Amounts themselves are
// written by engine::format_minor_amount, which the engine's templates share.

#include <cstdint>
#include <string>
#include <string_view>

namespace qb::live {

std::string format_tip_caption(std::string_view name, std::int64_t amount, std::string_view currency);

}  // namespace qb::live
