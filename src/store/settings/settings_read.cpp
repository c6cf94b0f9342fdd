/*
 * Ties the json engine's generic readers to the settings types. Keys, ranges and defaults come
 * from the tables, and an error is handed back as the engine gave it.
 */
#include "json/text_reader.hpp"
#include "store/settings/json_tables.hpp"
#include "store/settings/settings_json.hpp"

namespace qb {

json::Expected<Settings> read_settings_arg(const json::Value& value) { return json::read_value<Settings>(value); }

json::Expected<Settings> read_settings_owned(json::Value&& value) {
  // `value` is an lvalue inside the function, so without `std::move` the call would not pass it on
  // as an rvalue.
  return json::read_value<Settings>(std::move(value));
}

json::Expected<Settings> read_settings_text(json::TextReader& reader) { return json::read_text<Settings>(reader); }

json::Expected<Settings> parse_settings_text(std::string_view text) { return json::read_text<Settings>(text); }

json::Expected<RemoteSettings> read_remote_settings_arg(const json::Value& value) {
  return json::read_value<RemoteSettings>(value);
}

std::size_t match_settings_field(std::string_view key) { return json::field_index<Settings>(key); }

}  // namespace qb
