#pragma once
// Whether one trigger of a card fires for one viewer event. Pure: no state, no side effects.
// Entrances are the dispatch's business (never a match here), and so is a tip's currency.

#include "engine/stream_event.hpp"
#include "store/item/records.hpp"

namespace qb::engine {

bool trigger_matches(const Trigger& trigger, const StreamEvent& event);

}  // namespace qb::engine
