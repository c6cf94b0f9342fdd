// `records --schema`: the shapes of the records the windows and the overlay page read, for the
// check that holds the front end's types to them.
#include "engine/play_source_json.hpp"
#include "import/pack_json.hpp"
#include "json/schema.hpp"
#include "json/write.hpp"
#include "live/status_json.hpp"
#include "live/streamer_record.hpp"
#include "online/search_json.hpp"
#include "overlay/protocol_json.hpp"
#include "status/status_json.hpp"
#include "store/item/json_tables.hpp"
#include "store/settings/json_tables.hpp"

namespace qb::records {

namespace {
// `list_packs` writes each catalogue entry with its count after its own keys.
json::Value pack_summary_shape(json::Value& out) {
  json::Value root = json::describe_into<import::PackInfo>(out);
  json::Value fields = *out["records"].find("PackInfo");
  json::Value installed = json::Value::object();
  installed["key"] = std::string(import::kInstalledKey);
  installed["type"] = json::Value::object();
  installed["type"]["kind"] = "number";
  installed["absent"] = false;
  fields.push_back(std::move(installed));
  out["records"]["PackSummary"] = std::move(fields);
  root["record"] = "PackSummary";
  return root;
}
}  // namespace

std::string schema_text() {
  json::Value out = json::Value::object();
  json::Value roots = json::Value::object();
  roots["Status"] = json::describe_into<status::Status>(out);
  roots["Item"] = json::describe_into<Item>(out);
  roots["Settings"] = json::describe_into<Settings>(out);
  roots["LiveStatus"] = json::describe_into<live::LiveStatus>(out);
  roots["PlayLogEntry"] = json::describe_into<engine::PlayLogEntry>(out);
  roots["PackInfo"] = pack_summary_shape(out);
  roots["OnlineResult"] = json::describe_into<online::OnlineResult>(out);
  roots["StreamerRecord"] = json::describe_into<live::StreamerRecord>(out);
  roots["StreamerSettings"] = json::describe_into<live::StreamerSettings>(out);
  roots["OverlayMessage"] = json::describe_into<OverlayMessage>(out);
  roots["OverlayReply"] = json::describe_into<OverlayReply>(out);
  out["roots"] = std::move(roots);
  return json::to_pretty(out);
}

}  // namespace qb::records
