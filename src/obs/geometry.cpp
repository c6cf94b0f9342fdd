/*
 * Works out where a page of a given size lands on the OBS canvas, from the transform OBS reports
 * for a scene item, and how large a preview picture to ask for. The transform goes through three
 * steps: cropping the source, scaling and aligning what is left, then placing the page within the
 * source. The functions keep no state, and unusable sizes give no rectangle.
 */
#include "obs/geometry.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace qb::obs {

namespace {
double num(const json::Value& t, std::string_view key, double fallback = 0) {
  const auto* v = t.find(key);
  return v && v->is_number() ? v->as_number() : fallback;
}
// A missing, negative or fractional value gives the fallback; only an unsigned integer is taken as
// flags.
unsigned bits(const json::Value& t, std::string_view key, unsigned fallback) {
  const auto* v = t.find(key);
  if (!v || v->kind() != json::Kind::u64) return fallback;
  return static_cast<unsigned>(v->as_u64() & 0xFF);
}
constexpr unsigned kLeft = 1, kRight = 2, kTop = 4, kBottom = 8;

// The offset along one axis for an alignment: 0 at the low edge, the full size at the high edge,
// half of it when neither bit is set. For a size of 200 that is 0, 200 or 100.
double place(unsigned a, unsigned low, unsigned high, double size) {
  if (a & low) return 0;
  if (a & high) return size;
  return 0.5 * size;
}
}  // namespace

std::optional<PixelRect> parse_scene_item_transform(const json::Value& t, double pw, double ph) {
  const double sw = num(t, "sourceWidth"), sh = num(t, "sourceHeight");
  const double cl = num(t, "cropLeft"), ct = num(t, "cropTop"), cr = num(t, "cropRight"), cb = num(t, "cropBottom");
  if (pw <= 0 || ph <= 0) return std::nullopt;
  const double cw = sw - cl - cr;
  if (cw <= 0) return std::nullopt;
  const double ch = sh - ct - cb;
  if (ch <= 0) return std::nullopt;
  const unsigned a = bits(t, "alignment", kLeft | kTop);
  const double px = num(t, "positionX"), py = num(t, "positionY");
  std::string bounds = "OBS_BOUNDS_NONE";
  if (const auto* b = t.find("boundsType"); b && b->is_string()) bounds = b->as_string();

  double sx, sy, left, top;
  if (bounds == "OBS_BOUNDS_NONE") {
    sx = std::abs(num(t, "scaleX"));
    sy = std::abs(num(t, "scaleY"));
    left = px - place(a, kLeft, kRight, cw * sx);
    top = py - place(a, kTop, kBottom, ch * sy);
  } else {
    const double bw = num(t, "boundsWidth");
    const auto* bhv = t.find("boundsHeight");
    if (!bhv || !bhv->is_number()) return std::nullopt;
    const double bh = bhv->as_number();
    if (bw <= 0 || bh <= 0) return std::nullopt;
    // For a cropped 1600x900 source in 800x600 bounds, fx is 0.5 and fy 0.667, so fit is 0.5 and
    // the content becomes 800x450.
    const double fx = bw / cw, fy = bh / ch, fit = std::min(fx, fy);
    if (bounds == "OBS_BOUNDS_STRETCH") {
      sx = fx, sy = fy;
    } else if (bounds == "OBS_BOUNDS_MAX_ONLY") {
      sx = sy = std::min(fit, 1.0);
    } else if (bounds == "OBS_BOUNDS_SCALE_OUTER") {
      sx = sy = std::max(fx, fy);
    } else if (bounds == "OBS_BOUNDS_SCALE_TO_WIDTH") {
      sx = sy = fx;
    } else if (bounds == "OBS_BOUNDS_SCALE_TO_HEIGHT") {
      sx = sy = fy;
    } else {
      sx = sy = fit;
    }
    const unsigned g = bits(t, "boundsAlignment", 0);
    // The space left over in the bounds is shared out by alignment: 150 spare pixels of height,
    // centred, give 75. Content larger than its bounds makes this negative and sticks out on both
    // sides when centred.
    const double lx = place(g, kLeft, kRight, bw - cw * sx);
    const double ly = place(g, kTop, kBottom, bh - ch * sy);
    left = px - place(a, kLeft, kRight, bw) + lx;
    top = py - place(a, kTop, kBottom, bh) + ly;
  }
  // The page is fitted whole into the uncropped source and centred there. A 400x300 page in a
  // 1920x1080 source gets r = 3.6, so it covers 1440x1080 starting at x = 240; the crop is then
  // subtracted before scaling.
  const double r = std::min(sw / pw, sh / ph);
  const double fw = r * pw, fh = r * ph;
  return PixelRect{((sw - fw) * 0.5 - cl) * sx + left, ((sh - fh) * 0.5 - ct) * sy + top, fw * sx, fh * sy};
}

PictureSize preview_picture_size(std::uint32_t max_width, std::uint64_t canvas_w, std::uint64_t canvas_h) {
  const std::uint64_t w = std::clamp<std::uint64_t>(max_width, 8, 960);
  // 128-bit product: OBS reports the canvas, and a huge height must not wrap around.
  unsigned __int128 h = canvas_w ? static_cast<unsigned __int128>(w) * canvas_h / canvas_w : 0;
  // The height follows the canvas's shape, 640 wide on 1920x1080 giving 360, and is held between 8
  // and 4096. A canvas width of 0 skips the division and ends at 8.
  std::uint64_t hh = h > 4096 ? 4096 : static_cast<std::uint64_t>(h);
  return {w, std::max<std::uint64_t>(hh, 8)};
}

}  // namespace qb::obs
