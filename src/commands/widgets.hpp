#pragma once
// The phone remote's link as the commands hand it out.

#include <optional>
#include <string>

#include "error/error.hpp"

namespace qb {
struct AppState;
}

namespace qb::commands {

// The remote link for the running server (none while the remote is off, without a LAN address or
// before the first bind), also stored as the status's remote URL (cleared on failure).
Result<std::optional<std::string>> remote_qr_body(AppState& state);

}  // namespace qb::commands
