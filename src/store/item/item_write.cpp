/*
 * Forwards each write to the json engine, which follows the key tables; the functions differ in
 * the target: a buffer, a caller's writer, a new string or a value.
 */
#include "json/write.hpp"
#include "store/item/item_json.hpp"
#include "store/item/json_tables.hpp"

namespace qb {

void write_item_json(const Item& item, std::string& out) {
  // The writer adds to `out` without clearing it, so text the caller put there stays in front.
  auto writer = json::TextWriter::compact(out);
  json::write(writer, item);
}
void write_item_json_pretty(const Item& item, json::TextWriter& writer) { json::write(writer, item); }
json::Value item_to_value(const Item& item) { return json::to_value(item); }

std::string write_library_json_pretty(const std::vector<Item>& items) { return json::write_pretty(items); }
void write_items_json(const std::vector<Item>& items, std::string& out) {
  auto writer = json::TextWriter::compact(out);
  json::write(writer, items);
}

void write_look_json(const Look& look, std::string& out) {
  auto writer = json::TextWriter::compact(out);
  json::write(writer, look);
}
json::Value look_to_value(const Look& look) { return json::to_value(look); }

json::Value write_text_spec_value(const std::optional<TextSpec>& text) { return json::to_value(text); }

}  // namespace qb
