#pragma once
// Where the overlay page's stage lands on the OBS canvas, from a scene item's transform, and
// the size of a preview picture.

#include <cstdint>
#include <optional>

#include "json/value.hpp"

namespace qb::obs {

struct PixelRect {
  double x = 0, y = 0, w = 0, h = 0;
  bool operator==(const PixelRect&) const = default;
};

// The stage (page design size pw x ph, fitted and centred in the browser source) in canvas
// pixels; none when the transform gives no visible area.
std::optional<PixelRect> parse_scene_item_transform(const json::Value& transform, double pw, double ph);

struct PictureSize {
  std::uint64_t w = 0, h = 0;
  bool operator==(const PictureSize&) const = default;
};
// Width: max_width within 8..960; height: width x canvas height / canvas width (exact, without
// overflow) within 8..4096.
PictureSize preview_picture_size(std::uint32_t max_width, std::uint64_t canvas_w, std::uint64_t canvas_h);

}  // namespace qb::obs
