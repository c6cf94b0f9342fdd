/*
 * Writes a status record as compact JSON through the key tables.
 */
#include "status/status_json.hpp"

#include "json/write.hpp"

namespace qb::status {

std::string to_json(const Status& s) { return json::write_compact(s); }

}  // namespace qb::status
