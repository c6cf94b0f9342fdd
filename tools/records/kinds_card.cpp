// Kinds of the card family: the card, the library file and each card part.
#include "registry.hpp"
#include "store/item/item_json.hpp"
#include "store/item/json_tables.hpp"
#include "store/item/migrate.hpp"

namespace {

using qb::records::record_kind;
using qb::records::Registrar;
using qb::records::Route;

// library.json as the start-up load reads it: the value route migrates old trigger keys
// first, the text route reads the bytes as they are.
qb::json::Expected<std::string> library_kind(std::string_view input, Route route) {
  auto items = [&]() -> qb::json::Expected<std::vector<qb::Item>> {
    if (route == Route::text) return qb::read_library_text(input);
    auto value = qb::json::parse(input);
    if (!value) return qb::json::unexpected(std::move(value.error()));
    qb::migrate_mod_only(*value);
    return qb::read_library_owned(std::move(*value));
  }();
  if (!items) return qb::json::unexpected(std::move(items.error()));
  std::string out;
  qb::write_items_json(*items, out);
  return out;
}

const Registrar card{"card", record_kind<qb::Item>()};
const Registrar library{"library", library_kind};
const Registrar trigger{"trigger", record_kind<qb::Trigger>()};
const Registrar look{"look", record_kind<qb::Look>()};
const Registrar visual{"visual", record_kind<qb::VisualSpec>()};
const Registrar sound{"sound", record_kind<qb::SoundSpec>()};
const Registrar chroma{"chroma", record_kind<qb::ChromaKey>()};
const Registrar license{"license", record_kind<qb::LicenseInfo>()};
const Registrar caption{"caption", record_kind<qb::TextSpec>()};
const Registrar speech{"speech", record_kind<qb::TtsSpec>()};
const Registrar obs_action{"obs-action", record_kind<qb::ObsAction>()};

}  // namespace
