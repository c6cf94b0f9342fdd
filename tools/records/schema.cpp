// `records --schema`: the shapes of the records the windows read, for the check that holds the
// front end's record types to them.
#include "json/schema.hpp"
#include "json/write.hpp"
#include "live/status_json.hpp"
#include "status/status_json.hpp"
#include "store/item/json_tables.hpp"
#include "store/settings/json_tables.hpp"

namespace qb::records {

std::string schema_text() {
  json::Value out = json::Value::object();
  json::Value roots = json::Value::object();
  roots["Status"] = json::describe_into<status::Status>(out);
  roots["Item"] = json::describe_into<Item>(out);
  roots["Settings"] = json::describe_into<Settings>(out);
  roots["LiveStatus"] = json::describe_into<live::LiveStatus>(out);
  out["roots"] = std::move(roots);
  return json::to_pretty(out);
}

}  // namespace qb::records
