/*
 * Maps one `Settings` value onto the records that the server, the device watcher and the voice
 * thread follow. Each mapping is a plain function of its argument and returns a record that owns
 * its data, so callers can hand these functions to a settings watch as converters. The one piece
 * of kept state is the default `Settings` behind the fresh server config, which goes through the
 * same mapping as saved settings.
 */
#include "settings_copies/settings_copies.hpp"

#include <span>

#include "json/record_table.hpp"
#include "store/settings/defaults.hpp"
#include "store/settings/settings.hpp"

namespace qb::settings_copies {

namespace {

// Checked as the overlay page's records are: a member default that differs from its zero value
// fails here (scripts/tidy refuses a zero one, which the compiler cannot tell apart).
template <class R>
consteval bool copy_without_defaults() {
  static_assert(json::no_member_defaults<R>(), "a settings copy's member has a default: give it its setting here");
  return true;
}
// The functions return true whenever they compile, so this condition never turns false itself.
// Naming each record here instantiates the template, and the assertion inside it is what stops the
// build.
static_assert(copy_without_defaults<server::ServerConfig>() && copy_without_defaults<devices::DeviceSettings>() &&
              copy_without_defaults<devices::ServerName>() && copy_without_defaults<voice::VoiceSettings>());

// The language arrives separately because it sits on `Settings` itself, not on its stage part. The
// avoid rectangles are copied one by one, in order, into the overlay's own type, and the link mode
// is turned into its word.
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

server::ServerConfig server_config_of(const Settings& s) {
  // The token is copied even while the remote is disabled, so a reader must look at
  // `remote_enabled` and not at whether a token is present.
  return server::ServerConfig{.overlay_port = s.overlay_port,
                              .remote_enabled = s.remote.enabled,
                              .remote_token = s.remote.token,
                              .portrait = s.stage.canvas == StageCanvas::Portrait,
                              .stage = stage_of(s.stage, s.language)};
}

devices::DeviceSettings device_settings_of(const Settings& s) {
  std::vector<devices::ServerName> names;
  names.reserve(s.audio.server_names.size());
  for (const auto& n : s.audio.server_names)
    names.push_back(devices::ServerName{.name = n.name, .server = n.server, .input = n.input});
  // The stream choice narrows to a flag: `StreamAudio::Device` gives true and every other value
  // false. The voice devices come from the same fields that `voice_settings_of` reads, so the two
  // records agree for one `Settings` value.
  return devices::DeviceSettings{.stream_to_device = s.audio.stream == StreamAudio::Device,
                                 .stream_device = s.audio.stream_device,
                                 .monitor = s.audio.monitor,
                                 .monitor_device = s.audio.monitor_device,
                                 .voice_enabled = s.voice_chat.enabled,
                                 .voice_output = s.voice_chat.output_device,
                                 .voice_mic = s.voice_chat.mic_device,
                                 .server_names = std::move(names)};
}

voice::VoiceSettings voice_settings_of(const Settings& s) {
  return voice::VoiceSettings{.enabled = s.voice_chat.enabled,
                              .output_device = s.voice_chat.output_device,
                              .mic_device = s.voice_chat.mic_device,
                              .mic_volume = s.voice_chat.mic_volume};
}

server::ServerConfig fresh_server_config() {
  // Built on the first call and kept; later calls only copy from it.
  static const Settings fresh = default_settings(std::span<const std::string>{});  // its language: "en"
  return server_config_of(fresh);
}

}  // namespace qb::settings_copies
