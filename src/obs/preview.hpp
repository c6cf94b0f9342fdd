#pragma once
// One preview frame of OBS's program scene (a small JPEG), the canvas size and where the
// overlay's stage lies on it. Frames run one at a time over one kept connection, closed after
// 30 s without a frame.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "error/error.hpp"
#include "obs/context.hpp"
#include "store/settings/settings.hpp"

namespace qb::obs {

struct PreviewCanvas {
  std::uint32_t w = 0, h = 0;
  bool operator==(const PreviewCanvas&) const = default;
};
// The obs_preview_frame answer: the picture as a data address, the canvas's size and the
// overlay's place on it (fractions), none when no overlay source shows.
struct ObsPreview {
  std::string image;
  PreviewCanvas canvas;
  std::optional<Rect> overlay_rect;
  std::string scene;
  bool operator==(const ObsPreview&) const = default;
};

// The process-wide preview slot (the kept connection and its lock); ObsContext carries it.
std::shared_ptr<PreviewSlot> make_preview_slot(rt::Runtime& runtime);

// The ObsPreview answer as JSON text, or the failure (5 s limit: "OBS did not respond within 5
// seconds").
boost::asio::awaitable<Result<std::string>> obs_preview_frame(const ObsContext& ctx, std::uint32_t max_width);

}  // namespace qb::obs
