#pragma once
// The alert player's port over the real playback engine and text effects.

#include <memory>

#include "live/service.hpp"

namespace qb::engine {
class Engine;
}

namespace qb::live {

std::shared_ptr<AlertEngine> engine_alert_port(std::shared_ptr<engine::Engine> engine);

}  // namespace qb::live
