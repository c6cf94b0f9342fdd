/*
 * Defines the refresh task with an empty body: calling it does nothing.
 */
#include "live/service.hpp"

namespace qb::live {

void refresh_streamer_task(LiveService&) {}

}  // namespace qb::live
