#pragma once
// A save, import or attach the disk refused (full, read-only, not permitted) as the windows show
// it: a keyed text naming the data folder, whatever file the refused write was for, so the
// streamer sees what to free or fix and is not sent to the file they picked.

#include <optional>
#include <string>

#include "error/error.hpp"

namespace qb::store {

class Store;

// `err.disk.full{"dir":…}`, `err.disk.readOnly{"dir":…}` or `err.disk.denied{"dir":…}`; nullopt for
// every other failure.
std::optional<std::string> shown_write_refusal(const Store& store, const Error& failure);

}  // namespace qb::store
