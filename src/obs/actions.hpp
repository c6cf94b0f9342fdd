#pragma once
// The OBS action worker: the process-wide queue behind the engine's OBS action port. One task
// runs each play's actions over a connection of its own, remembers what reverting actions
// changed with the state from before, counts the claims on each target and restores a target
// when its last claim is released (play end) or on "revert all" (stop-all, interrupt).

#include <memory>
#include <string>

#include "engine/engine.hpp"
#include "obs/context.hpp"

namespace qb::obs {

// "switch to scene 'S'", "hide 'Cam' in scene 'Main'", "enable filter 'Blur' on 'Cam'".
std::string describe_obs_action(const ObsAction& action);
// Why a run failed, as the key the windows translate: an `obs_error_key` for a connection that
// failed, "err.obsRefused" for a request OBS turned down, else "err.obs".
std::string failure_reason(const Error& e);

// The worker's task starts with the first request.
std::shared_ptr<engine::ObsActionQueue> make_obs_action_queue(rt::Runtime& runtime, ObsTimings timings = {});

}  // namespace qb::obs
