#pragma once
// A save, import or attach the disk refused (full, read-only, not permitted) as the windows show
// it: a keyed text naming the data folder, whatever file the refused write was for, so the
// streamer sees what to free or fix and is not sent to the file they picked.

#include <optional>
#include <string>

#include "error/error.hpp"

namespace qb::store {

class Store;

// `err.disk.full{"dir":…,"detail":…}`, `err.disk.readOnly{…}` or `err.disk.denied{…}`, the detail
// being the failure's own text (the step, the file and the system's words) for the windows'
// "Details"; nullopt for every other failure.
std::optional<std::string> shown_write_refusal(const Store& store, const Error& failure);

// A save that failed as the windows show it: a refusal above, else for any other failed write
// `err.save.failed{"detail":…}`; nullopt for failures that wrote nothing (an unknown card).
std::optional<std::string> shown_save_failure(const Store& store, const Error& failure);

}  // namespace qb::store
