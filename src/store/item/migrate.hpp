#pragma once
// The rewrite of old trigger keys that the start-up load applies to the parsed library.json
// value before its cards are read.

#include "json/value.hpp"

namespace qb {

// Every trigger object of every card loses "modOnly"; where it was the literal true, the
// trigger's `roles` becomes ["mod"]. Everything else is left as it is; cannot fail.
void migrate_mod_only(json::Value& library);

}  // namespace qb
