#pragma once
// Rewrites of settings.json written by earlier versions, applied to the parsed value before
// the settings reader sees it.

#include "json/value.hpp"

namespace qb::store {

// The old "output"/"localDevice"/"localVolume" keys become the "audio" object, and a missing
// "streamApp" is inferred from whether an OBS password was set.
void migrate_settings_value(json::Object& obj);

}  // namespace qb::store
