#pragma once
// The streamer's test alert: a made-up tip of 5.00 US dollars played as a manual play, as a text
// alert in a chosen style or on a chosen card.

#include <memory>
#include <optional>
#include <string>

#include "commands/router.hpp"
#include "store/item/records.hpp"

namespace qb {
struct AppState;
}

namespace qb::commands {

inline constexpr std::int64_t kTestTipMinor = 500;
inline constexpr std::string_view kTestTipCurrency = "usd";
inline constexpr std::string_view kTestTipper = "Quibbet";
inline constexpr std::string_view kTestTipMessage = "Thanks for the stream!";

// A style wins over a card; with neither the alert takes the fallback style (the styles' first). Null when the play
// started or was queued, otherwise the engine's outcome text; "err.unknownItem" for an unknown card.
Answer streamer_test(const std::shared_ptr<AppState>& state, const std::optional<std::string>& item_id,
                     const std::optional<std::string>& style, const std::optional<Look>& look);

}  // namespace qb::commands
