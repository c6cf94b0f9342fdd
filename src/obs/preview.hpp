#pragma once
// One preview frame of OBS's program scene (a small JPEG), the canvas size and where the
// overlay's stage lies on it. Frames run one at a time over one kept connection, closed after
// 30 s without a frame.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "error/error.hpp"
#include "obs/context.hpp"

namespace qb::obs {

// The process-wide preview slot (the kept connection and its lock); ObsContext carries it.
std::shared_ptr<PreviewSlot> make_preview_slot(rt::Runtime& runtime);

// The ObsPreview answer as JSON text, or the failure (5 s limit: "OBS did not respond within 5
// seconds").
boost::asio::awaitable<Result<std::string>> obs_preview_frame(const ObsContext& ctx, std::uint32_t max_width);

}  // namespace qb::obs
