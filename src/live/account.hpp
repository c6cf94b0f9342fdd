#pragma once
// The streamer account commands' bodies: each makes at most one REST call and answers the
// service's JSON value or an ApiError; local checks answer before anything is sent.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "live/menu.hpp"
#include "live/rest.hpp"

namespace qb::live {

RestResult streamer_get(LiveService& live);
// Opens the onboarding address in the browser; only an https address on the service's site.
RestResult streamer_connect(LiveService& live, const std::function<Status(std::string_view url)>& open_url);
RestResult streamer_save_profile(LiveService& live, const json::Value& profile);
RestResult streamer_moderators(LiveService& live);
RestResult streamer_moderator_add(LiveService& live, const std::string& email);
RestResult streamer_moderator_remove(LiveService& live, const std::string& email);
// Null on success, whatever the service answered.
RestResult streamer_refund_tip(LiveService& live, const std::string& tip_id);
RestResult streamer_today(LiveService& live, std::int64_t since);
RestResult streams(LiveService& live, const std::optional<std::string>& id, std::optional<std::int64_t> before,
                   const std::optional<std::string>& title, bool csv);
RestResult streamer_patch_menu(LiveService& live, const std::vector<MenuOp>& ops,
                               const std::optional<MenuSettings>& settings);
// Null on success.
RestResult live_widgets_refresh(LiveService& live);

// "https://" and a host that is `domain` or ends in "." and `domain`.
bool is_site_url(std::string_view url, std::string_view domain);

}  // namespace qb::live
