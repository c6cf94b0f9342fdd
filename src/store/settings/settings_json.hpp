#pragma once
// Reading and writing the settings record. Two routes read with the same rules: a parsed
// value (the `save_settings` argument, or settings.json's migrated value at start-up) and
// the JSON text of settings.json (the start-up fallback). On the value route keys are visited
// in byte order, the last of two repeated keys wins and errors carry no position; on the text
// route keys are visited in written order, a repeated key fails and errors end in
// " at line L column C". A read yields the whole record or the first error, never part of one.
//
// To read or write one part on its own, include store/settings/json_tables.hpp and use the
// json engine's generic entry points.

#include <cstddef>
#include <string>
#include <string_view>

#include "json/error.hpp"
#include "json/value.hpp"
#include "store/settings/settings.hpp"

namespace qb::json {
class TextReader;
class TextWriter;
}  // namespace qb::json

namespace qb {

// The `settings` argument of `save_settings`; the caller keeps the value.
json::Expected<Settings> read_settings_arg(const json::Value& value);
// settings.json's value, handed over; texts are moved out of it.
json::Expected<Settings> read_settings_owned(json::Value&& value);
// The record at the reader's position; the reader ends just past it.
json::Expected<Settings> read_settings_text(json::TextReader& reader);
// The whole text of settings.json: the record, then nothing but blanks.
json::Expected<Settings> parse_settings_text(std::string_view text);

// `RemoteSettings` from a command argument.
json::Expected<RemoteSettings> read_remote_settings_arg(const json::Value& value);

// The field index 0..39 of a settings key (exact bytes), 40 for a key the reader skips.
std::size_t match_settings_field(std::string_view key);

// Compact text appended to `out` (command answers and the "settings" event).
void write_settings_json(const Settings& settings, std::string& out);
// Pretty text at the writer's current depth (settings.json: two spaces, depth 0).
void write_settings_json_pretty(const Settings& settings, json::TextWriter& writer);
// settings.json's content: pretty, two-space indent, no final newline.
std::string settings_json_pretty(const Settings& settings);
// A JSON object value, for comparing members of two records.
json::Value settings_to_value(const Settings& settings);

}  // namespace qb
