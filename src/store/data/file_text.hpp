#pragma once
// The text of each store file: how it is written, and how the open reads it back (also when
// damaged). Pure functions of the text, for the store and for tests and benchmarks that make or
// read the files themselves.

#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "json/error.hpp"
#include "store/item/records.hpp"
#include "store/settings/settings.hpp"

namespace qb::store {

// Pretty JSON text of each store file, as the record writers give it.
Result<std::string> settings_file_text(const Settings& s);
Result<std::string> library_file_text(const std::vector<Item>& items);
std::string name_list_text(const std::vector<std::string>& names);

// What a damaged settings.json still holds: each top-level member that still reads, the rest
// (named in `reset`, by key) from the defaults.
struct SalvagedSettings {
  Settings settings;
  std::vector<std::string> reset;
};
SalvagedSettings salvage_settings(std::string_view text);

// The cards of library.json's text under the open's rules: the text route when it fits, else the
// parsed value with older keys migrated; the error names the place in the text.
json::Expected<std::vector<Item>> cards_of_library_text(std::string_view text);
// The cards of a damaged library file up to its last whole record, each read by the same rules.
std::vector<Item> whole_cards_of(std::string_view text);

// Whether library.json's own text can go straight into cards (else it takes the value route,
// which migrates older keys).
bool library_text_route_fits(std::string_view text);

}  // namespace qb::store
