/*
 * Ties the json engine's writers to the settings record; key order comes from its table.
 */
#include "json/write.hpp"
#include "store/settings/json_tables.hpp"
#include "store/settings/settings_json.hpp"

namespace qb {

void write_settings_json(const Settings& settings, std::string& out) {
  auto writer = json::TextWriter::compact(out);
  json::write(writer, settings);
}

// The call matches the compact one: the layout is decided by the writer passed in.
void write_settings_json_pretty(const Settings& settings, json::TextWriter& writer) { json::write(writer, settings); }

std::string settings_json_pretty(const Settings& settings) { return json::write_pretty(settings); }

json::Value settings_to_value(const Settings& settings) { return json::to_value(settings); }

}  // namespace qb
