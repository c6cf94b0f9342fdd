// The settings kind: the default language follows the preferred languages of the
// environment (LANGUAGE, LC_ALL, LC_MESSAGES, LANG), as at start-up.
#include "registry.hpp"
#include "store/settings/json_tables.hpp"

namespace {
const qb::records::Registrar settings{"settings", qb::records::record_kind<qb::Settings>()};
}  // namespace
