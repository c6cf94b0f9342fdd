#include "json/write.hpp"
#include "status/status.hpp"

namespace qb::status {
namespace {

void write_opt(json::TextWriter& w, const std::optional<std::string>& s) {
  if (s)
    w.string(*s);
  else
    w.null();
}

void write_service(json::TextWriter& w, const ServiceStatus& s) {
  w.begin_object();
  w.key("state");
  w.string(s.state);
  w.key("detail");
  w.string(s.detail);
  w.end_object();
}

void write_devices(json::TextWriter& w, const std::vector<AudioDevice>& devices) {
  w.begin_array();
  for (const auto& d : devices) {
    w.begin_object();
    w.key("name");
    w.string(d.name);
    w.key("isDefault");
    w.boolean(d.is_default);
    w.key("isVirtual");
    w.boolean(d.is_virtual);
    w.end_object();
  }
  w.end_array();
}

void write_strings(json::TextWriter& w, const std::vector<std::string>& list) {
  w.begin_array();
  for (const auto& s : list) w.string(s);
  w.end_array();
}

}  // namespace

std::string to_json(const Status& s) {
  std::string out;
  auto w = json::TextWriter::compact(out);
  w.begin_object();
  w.key("overlayClients");
  w.u64(s.overlay_clients);
  w.key("overlayUrl");
  w.string(s.overlay_url);
  w.key("serverBase");
  w.string(s.server_base);
  w.key("remoteUrl");
  write_opt(w, s.remote_url);
  w.key("twitch");
  write_service(w, s.twitch);
  w.key("obs");
  write_service(w, s.obs);
  w.key("streamelements");
  write_service(w, s.streamelements);
  w.key("streamlabs");
  write_service(w, s.streamlabs);
  w.key("voiceChat");
  write_service(w, s.voice_chat);
  w.key("update");
  if (s.update) {
    w.begin_object();
    w.key("version");
    w.string(s.update->version);
    w.key("notes");
    w.string(s.update->notes);
    w.end_object();
  } else {
    w.null();
  }
  w.key("upgradeRequired");
  write_opt(w, s.upgrade_required);
  w.key("obsStreaming");
  w.boolean(s.obs_streaming);
  w.key("queueLen");
  w.u64(s.queue_len);
  w.key("playing");
  write_strings(w, s.playing);
  w.key("bindingRedemptionFor");
  write_opt(w, s.binding_redemption_for);
  w.key("hotkeyErrors");
  w.begin_object();
  for (const auto& [k, v] : s.hotkey_errors) {  // std::map: ascending byte order
    w.key(k);
    w.string(v);
  }
  w.end_object();
  w.key("serverError");
  write_opt(w, s.server_error);
  w.key("overlayAudio");
  write_opt(w, s.overlay_audio);
  w.key("audio");
  w.begin_object();
  w.key("outputs");
  write_devices(w, s.audio.outputs);
  w.key("inputs");
  write_devices(w, s.audio.inputs);
  w.key("missing");
  write_strings(w, s.audio.missing);
  w.end_object();
  w.key("paused");
  w.boolean(s.paused);
  w.end_object();
  return out;
}

}  // namespace qb::status
