/*
 * Edits a parsed settings object in place in two independent steps, each skipping an object that
 * already holds its new key, so a second run changes nothing.
 */
#include "store/data/migrate.hpp"

namespace qb::store {

namespace {

// Removes a key and hands back its value, or `otherwise` when it was absent.
json::Value take(json::Object& obj, std::string_view key, json::Value otherwise) {
  auto it = obj.find(key);
  if (it == obj.end()) return otherwise;
  // Moved out first, since the erase destroys the element.
  json::Value v = std::move(it->second);
  obj.erase(it);
  return v;
}

void migrate_audio(json::Object& obj) {
  if (obj.contains("audio") || !obj.contains("output")) return;
  json::Value output = take(obj, "output", nullptr);
  // Both keys are removed whatever "output" says: "local" drops the volume, and only "both" uses
  // it, as 0.6 when absent.
  json::Value device = take(obj, "localDevice", nullptr);
  json::Value volume = take(obj, "localVolume", 0.6);
  json::Object audio;
  // Points into `output`; null for a non-string, which then falls to the overlay-only branch.
  const std::string* word = output.is_string() ? &output.as_string() : nullptr;
  if (word && *word == "local") {
    audio["stream"] = "device";
    audio["streamDevice"] = std::move(device);
    audio["monitor"] = false;
  } else if (word && *word == "both") {
    audio["stream"] = "overlay";
    audio["monitor"] = true;
    audio["monitorDevice"] = std::move(device);
    audio["monitorVolume"] = std::move(volume);
  } else {
    audio["stream"] = "overlay";
    audio["monitor"] = false;
  }
  obj["audio"] = std::move(audio);
}

void migrate_stream_app(json::Object& obj) {
  if (obj.contains("streamApp")) return;
  bool has_password = false;
  if (auto it = obj.find("obs"); it != obj.end() && it->second.is_object()) {
    const json::Value* pw = it->second.find("password");
    // An empty or non-string password counts as none, giving "other".
    has_password = pw && pw->is_string() && !pw->as_string().empty();
  }
  obj["streamApp"] = has_password ? "obs" : "other";
}

}  // namespace

void migrate_settings_value(json::Object& obj) {
  migrate_audio(obj);
  migrate_stream_app(obj);
}

}  // namespace qb::store
