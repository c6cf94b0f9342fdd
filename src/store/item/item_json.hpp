#pragma once
// Reading and writing cards. Three routes read with the same rules: a command argument's
// value, the migrated library.json value handed over, and JSON text. On the value routes the
// last of two repeated keys wins and errors carry no position; on the text route a repeated
// key fails and errors end in " at line L column C". A read yields the whole record or the
// first error, never part of one.
//
// To read or write a single card part, include store/item/json_tables.hpp and use the json
// engine's generic entry points.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/error.hpp"
#include "json/value.hpp"
#include "store/item/records.hpp"

namespace qb::json {
class Content;
class TextReader;
class TextWriter;
}  // namespace qb::json

namespace qb {

// The `item` argument of a command; the caller keeps the value.
json::Expected<Item> read_item_arg(const json::Value& value);
// One element of the migrated library.json value, handed over.
json::Expected<Item> read_item_owned(json::Value&& value);
// The card at the reader's position (a pack's card list, a value of pack-defaults.json, an
// element of library.json); every string must be valid UTF-8.
json::Expected<Item> read_item_text(json::TextReader& reader);

// The whole library from the migrated library.json value: it must be an array, and the first
// card that fails ends the read with its error and no cards.
json::Expected<std::vector<Item>> read_library_owned(json::Value&& value);
// The same from the bytes of library.json; only blanks may follow the closing bracket.
json::Expected<std::vector<Item>> read_library_text(std::string_view bytes);
// A list of cards at the reader's position (a sound pack's card list).
json::Expected<std::vector<Item>> read_item_list_text(json::TextReader& reader);
// An object of cards by key from its bytes (pack-defaults.json); read here with the library, so
// the card reader is compiled once.
json::Expected<std::map<std::string, Item>> read_item_map_text(std::string_view bytes);

// The field index 0..17 of a card key (exact bytes), 18 for a key the reader skips.
std::size_t match_item_field(std::string_view key);
// "struct Item"
std::string expecting_item();

// Compact text appended to `out` (command replies, events, pack-defaults.json).
void write_item_json(const Item& item, std::string& out);
// Pretty text at the writer's current depth (an element of library.json).
void write_item_json_pretty(const Item& item, json::TextWriter& writer);
// A JSON object value, for comparing a saved card with its edited version.
json::Value item_to_value(const Item& item);
// library.json: a pretty array of cards, two-space indent, no final newline.
std::string write_library_json_pretty(const std::vector<Item>& items);
// A compact array of cards (the card list of command replies and events).
void write_items_json(const std::vector<Item>& items, std::string& out);

// The look of a text effect, also carried by the records of the tip service and the
// `look` argument of a test alert.
json::Expected<Look> read_look_arg(const json::Value& value);
// Null (or an absent argument, which the caller passes as null) gives no look.
json::Expected<std::optional<Look>> read_optional_look_arg(const json::Value& value);
json::Expected<Look> read_look_text(json::TextReader& reader);
// The buffered form; `end` positions the error when the tree was read from text.
json::Expected<Look> read_look_content(const json::Content& content, std::optional<json::Position> end = std::nullopt);
json::Expected<Look> read_look_content_owned(json::Content&& content, std::optional<json::Position> end = std::nullopt);
void write_look_json(const Look& look, std::string& out);
json::Value look_to_value(const Look& look);

// A list of role words from a command argument's value.
json::Expected<std::vector<Role>> read_role_list_arg(const json::Value& value);

// The caption of a command argument, and its value form: null when the card has none.
json::Expected<TextSpec> read_text_spec_arg(const json::Value& value);
json::Value write_text_spec_value(const std::optional<TextSpec>& text);

}  // namespace qb
