#pragma once
// The text of each store file: how it is written, and how the open reads it back (also when
// damaged). Pure functions of the text, for the store and for tests and benchmarks that make or
// read the files themselves.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "json/error.hpp"
#include "store/item/records.hpp"
#include "store/settings/settings.hpp"

namespace qb::json {
class TextWriter;
}

namespace qb::store {

// Pretty JSON text of each store file, as the record writers give it.
Result<std::string> settings_file_text(const Settings& s);
// settings.json as saved: stamped with the count of its saves, which its copy shares.
Result<std::string> settings_file_text(const Settings& s, std::uint64_t saves);
// Takes the save count out of a record read from settings.json (none when it does not read).
std::optional<std::uint64_t> take_save_stamp(Settings& s);
Result<std::string> library_file_text(const std::vector<Item>& items);
std::string name_list_text(const std::vector<std::string>& names);

// What a damaged settings.json still holds: each top-level member that still reads, the rest
// (named in `reset`, by key) from the defaults.
struct SalvagedSettings {
  Settings settings;
  std::vector<std::string> reset;
  json::Object members;  // the top-level members that still read, as read
};
SalvagedSettings salvage_settings(std::string_view text);

// The cards of library.json's text under the open's rules: the text route when it fits, else the
// parsed value with older keys migrated; the error names the place in the text.
json::Expected<std::vector<Item>> cards_of_library_text(std::string_view text);
// The cards of a damaged library file: every record that still reads, each by the same rules (a
// member that does not read held back as written, its field at the default), and how many
// records did not read at all.
struct KeptCards {
  std::vector<Item> cards;
  std::size_t unreadable = 0;
};
KeptCards whole_cards_of(std::string_view text);
// Every card of a library that is whole JSON but that the readers refuse only for members they
// cannot read (words a newer version wrote): none when a record is lost.
std::optional<std::vector<Item>> every_card_of(std::string_view text);
// One card as library.json holds it: a member held back as written stands in for its field while
// the field is unchanged.
void write_card_for_file(const Item& item, json::TextWriter& w);
// Lets go of the members held back for fields the card has since been given.
void drop_settled_members(Item& item);

// Whether library.json's own text can go straight into cards (else it takes the value route,
// which migrates older keys).
bool library_text_route_fits(std::string_view text);

}  // namespace qb::store
