#pragma once
// The streamer REST API of the tip service: one call with the device credential that answers
// the service's JSON value or an ApiError, the streamer record that sets the tip page address,
// and the widget data published to the widget pages.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "live/api_error.hpp"
#include "live/state.hpp"

namespace qb::live {

enum class RestMethod { Get, Post, Put, Delete, Patch };

using RestResult = std::expected<json::Value, ApiError>;

// `path` is appended to the API base as it is ("/api/streams?limit=20").
RestResult streamer_api_request(LiveService& live, RestMethod method, std::string_view path,
                                const std::optional<json::Value>& body = std::nullopt);
ApiError api_error_from_response(unsigned status, std::string_view body);
// A 426 answer whose body says "upgrade_required" records its "min" as the demanded version.
void check_upgrade_required(LiveService& live, unsigned status, const json::Value& body);

// GET "/api/streamer"; sets the tip page address unless the account changed meanwhile. The
// record is answered as the service sent it; its shape: live/streamer_record.hpp.
RestResult fetch_streamer(LiveService& live);
// One refresh that the service's notices ask for: "streamer-changed", then fetch_streamer.
void fetch_streamer_for_notice(LiveService& live);
// Emits "streamer-changed" and fetches the streamer record in the background (its result is
// dropped); asked again while that runs or within the refresh gap, it does both once more when
// the gap has passed, not once per ask.
void refresh_streamer_task(LiveService& live);
// Fetches and publishes the widget data (with "locale" set to the user's language).
std::optional<ApiError> refresh_widgets(LiveService& live);

// Refreshes the widget data every 60 s while a widget page is connected, and at once when woken.
class WidgetsRefresher;
std::shared_ptr<WidgetsRefresher> run_widgets_refresh(std::shared_ptr<LiveService> live);

}  // namespace qb::live
