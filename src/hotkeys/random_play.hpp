#pragma once
// A random play: one card of the library picked uniformly, optionally among the cards carrying
// a tag, then played like any other play. Runs on the blocking pool.

#include <memory>
#include <optional>
#include <string>

#include "engine/play_source.hpp"
#include "error/error.hpp"

namespace qb {
struct AppState;
namespace engine {
class Engine;
}
}  // namespace qb

namespace qb::hotkeys {

// Candidates have a sound or a visual and, with a filter, a tag equal to it ignoring ASCII case
// (whole tag, nothing trimmed). "no matching items" when there is none; otherwise what
// play_item_by_id answers for the chosen card.
Result<std::string> play_random(engine::Engine& engine, const std::optional<std::string>& tag,
                                engine::PlaySource source);

// The local API's random route: `tag` as the route passes it (none for an absent or empty tag).
Result<std::string> api_random_task(std::shared_ptr<AppState> state, std::optional<std::string> tag,
                                    engine::PlaySource source);

}  // namespace qb::hotkeys
