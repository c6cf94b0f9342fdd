/*
 * Turns each public read function into one call of the json engine, with the record type as
 * template argument and the route chosen by the parameter: a value, a reader or bytes. The rules
 * for keys, defaults and failures live in the key tables, so they are changed there and not here.
 * Results and errors pass through untouched.
 */
#include "json/content.hpp"
#include "json/text_reader.hpp"
#include "store/item/item_json.hpp"
#include "store/item/json_tables.hpp"

namespace qb {

json::Expected<Item> read_item_arg(const json::Value& value) { return json::read_value<Item>(value); }
// `value` has a name and so is an lvalue in here; without `std::move` the engine would be given a
// value to keep, not one to take over.
json::Expected<Item> read_item_owned(json::Value&& value) { return json::read_value<Item>(std::move(value)); }
json::Expected<Item> read_item_text(json::TextReader& reader) { return json::read_text<Item>(reader); }

json::Expected<std::vector<Item>> read_library_owned(json::Value&& value) {
  return json::read_value<std::vector<Item>>(std::move(value));
}
json::Expected<std::vector<Item>> read_library_text(std::string_view bytes) {
  return json::read_text<std::vector<Item>>(bytes);
}
json::Expected<std::vector<Item>> read_item_list_text(json::TextReader& reader) {
  return json::read_text<std::vector<Item>>(reader);
}
json::Expected<std::map<std::string, Item>> read_item_map_text(std::string_view bytes) {
  return json::read_text<std::map<std::string, Item>>(bytes);
}

std::size_t match_item_field(std::string_view key) { return json::field_index<Item>(key); }
std::string expecting_item() { return json::expecting<Item>(); }

json::Expected<Look> read_look_arg(const json::Value& value) { return json::read_value<Look>(value); }
json::Expected<std::optional<Look>> read_optional_look_arg(const json::Value& value) {
  return json::read_value<std::optional<Look>>(value);
}
json::Expected<Look> read_look_text(json::TextReader& reader) { return json::read_text<Look>(reader); }
json::Expected<Look> read_look_content(const json::Content& content, std::optional<json::Position> end) {
  return json::read_content<Look>(content, end);
}
json::Expected<Look> read_look_content_owned(json::Content&& content, std::optional<json::Position> end) {
  // Moving into a local takes the tree from the caller and frees it on return. The read itself
  // then works on an lvalue, as in the form that borrows.
  json::Content owned = std::move(content);
  return json::read_content<Look>(owned, end);
}

json::Expected<std::vector<Role>> read_role_list_arg(const json::Value& value) {
  return json::read_value<std::vector<Role>>(value);
}

json::Expected<TextSpec> read_text_spec_arg(const json::Value& value) { return json::read_value<TextSpec>(value); }

}  // namespace qb
