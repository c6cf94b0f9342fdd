#pragma once
// The closed vocabulary of usage events: an event is accepted only with exactly its own
// properties, each passing its rule.

#include <string_view>

#include "json/value.hpp"

namespace qb::analytics {

bool catalogue_accepts(std::string_view event, const json::Object& properties);

}  // namespace qb::analytics
