/*
 * Turns saved settings into the plain values the local server works from. Both public functions
 * get their stage from one helper, so defaults and saved settings fill the same fields in the same
 * way.
 */
#include "server/server.hpp"
#include "store/settings/defaults.hpp"
#include "store/settings/settings.hpp"

namespace qb::server {

namespace {

// The language is passed separately because it belongs to the settings record, not to its stage
// part.
OverlayStage stage_of(const StageSettings& stage, const std::string& language) {
  std::vector<OverlayRect> avoid;
  avoid.reserve(stage.avoid.size());
  for (const auto& r : stage.avoid) avoid.push_back({.x = r.x, .y = r.y, .w = r.w, .h = r.h, .label = r.label});
  return OverlayStage{.safe_margin = stage.safe_margin,
                      .avoid = std::move(avoid),
                      .combo_enabled = stage.combo_enabled,
                      .tip_link_mode = std::string(tip_link_mode_word(stage.tip_link_mode)),
                      .tip_link_qr = stage.tip_link_qr,
                      .credit = stage.credit,
                      .language = language};
}

}  // namespace

ServerConfig config_of(const Settings& s) {
  return ServerConfig{.overlay_port = s.overlay_port,
                      .remote_enabled = s.remote.enabled,
                      .remote_token = s.remote.token,
                      .portrait = s.stage.canvas == StageCanvas::Portrait,
                      .stage = stage_of(s.stage, s.language)};
}

OverlayStage default_overlay_stage() {
  // Built on the first call and kept; later calls only convert it again, so callers each get their
  // own stage to change.
  static const Settings fresh = default_settings(std::span<const std::string>{});  // its language: "en"
  return stage_of(fresh.stage, fresh.language);
}

}  // namespace qb::server
