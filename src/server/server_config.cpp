#include "server/server.hpp"
#include "store/settings/settings.hpp"

namespace qb::server {

namespace {

std::string tip_link_word(TipLinkMode m) {
  switch (m) {
    case TipLinkMode::Off: return "off";
    case TipLinkMode::AfterAlerts: return "afterAlerts";
    case TipLinkMode::Always: return "always";
  }
  return "afterAlerts";
}

}  // namespace

ServerConfig config_of(const Settings& s) {
  ServerConfig c;
  c.overlay_port = s.overlay_port;
  c.remote_enabled = s.remote.enabled;
  c.remote_token = s.remote.token;
  c.portrait = s.stage.canvas == StageCanvas::Portrait;
  c.stage.safe_margin = s.stage.safe_margin;
  for (const auto& r : s.stage.avoid) c.stage.avoid.push_back({r.x, r.y, r.w, r.h, r.label});
  c.stage.combo_enabled = s.stage.combo_enabled;
  c.stage.tip_link_mode = tip_link_word(s.stage.tip_link_mode);
  c.stage.tip_link_qr = s.stage.tip_link_qr;
  c.stage.credit = s.stage.credit;
  c.stage.language = s.language;
  return c;
}

}  // namespace qb::server
