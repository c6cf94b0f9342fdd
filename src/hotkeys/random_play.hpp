#pragma once
// A random play: one card of the library picked uniformly, optionally among the cards carrying
// a tag, then played like any other play. Runs on the blocking pool.

#include <optional>
#include <string>

#include "engine/play_source.hpp"
#include "error/error.hpp"

namespace qb::engine {
class Engine;
}

namespace qb::hotkeys {

// Candidates have a sound or a visual and, with a filter, a tag equal to it ignoring ASCII case
// (whole tag, nothing trimmed). "no matching items" when there is none; otherwise what
// play_item_by_id answers for the chosen card.
Result<std::string> play_random(engine::Engine& engine, const std::optional<std::string>& tag,
                                engine::PlaySource source);

}  // namespace qb::hotkeys
