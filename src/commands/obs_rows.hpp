#pragma once
// What the OBS command rows and the OBS start-up tasks share: the OBS context of the state.

#include "obs/context.hpp"

namespace qb {
struct AppState;
}

namespace qb::commands {

obs::ObsContext obs_context(const AppState& state);

}  // namespace qb::commands
