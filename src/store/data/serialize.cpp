// The pretty JSON text of each store file.

#include "json/write.hpp"
#include "store/data/internal.hpp"
#include "store/item/item_json.hpp"
#include "store/settings/settings_json.hpp"

namespace qb::store {

Result<std::string> settings_file_text(const Settings& s) { return settings_json_pretty(s); }

std::string name_list_text(const std::vector<std::string>& names) {
  std::string out;
  auto w = json::TextWriter::pretty(out);
  w.begin_array();
  for (const auto& n : names) w.string(n);
  w.end_array();
  return out;
}

}  // namespace qb::store
