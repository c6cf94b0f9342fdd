#pragma once
// The overlay's browser sources in OBS: recognising them, adding or repairing one (the
// obs_add_overlay command), checking what keeps the overlay off the stream (obs_check_overlay),
// and listing scenes, sources and filters for the card editor (obs_targets).

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "json/value.hpp"
#include "obs/context.hpp"
#include "obs/session.hpp"
#include "obs/targets.hpp"

namespace qb::obs {

// http(s) to this machine or a private address, the overlay server's port, path /overlay.
bool is_local_url(std::string_view url, std::uint16_t port);
// The url with its w and h query pairs replaced by the canvas size.
std::string overlay_url_with_size(std::string_view url, std::uint64_t width, std::uint64_t height);
// The first query value named `letter` as a positive finite number.
std::optional<double> url_has_query_key(std::string_view url, char letter);

struct OverlayInputMatch {
  std::string input_name;
  json::Value input_settings;
};
struct OverlayInputs {
  std::vector<OverlayInputMatch> matches;
  std::vector<std::string> all_names;
};

boost::asio::awaitable<Result<OverlayInputs>> find_overlay_input(ObsClient& client, std::uint16_t port);
std::vector<std::string> overlay_source_names(const std::vector<std::string>& found,
                                              const std::vector<std::string>& all);
// One of `names` is an enabled item of the program scene, directly or up to five levels down.
boost::asio::awaitable<Result<bool>> find_scene_items(ObsClient& client, const std::vector<std::string>& names);

struct ObsOverlayCheck {
  std::vector<std::string> sources;
  bool in_program = false;
  bool audio_to_obs = false;
  bool muted = false;
  bool shutdown_when_hidden = false;
  std::vector<std::string> problems;
  // Names the cards give that OBS does not have now (none when OBS could not list its scenes).
  std::vector<StaleName> stale_names;
  // False when OBS lacks the Browser source plug-in: no overlay source can exist or be added.
  bool browser_source = true;
  bool operator==(const ObsOverlayCheck&) const = default;
};
ObsOverlayCheck overlay_problems(std::vector<std::string> sources, bool in_program, bool audio_to_obs, bool muted,
                                 bool shutdown_when_hidden);
// The check of an OBS without the Browser source: that alone is the problem.
ObsOverlayCheck no_browser_source_check();
std::string overlay_check_json(const ObsOverlayCheck& check);

// The commands' bodies; failures as the commands answer them.
boost::asio::awaitable<Result<std::string>> obs_add_overlay(const ObsContext& ctx);  // the key as error
// `cards`: the library's cards with OBS actions, copied off the network thread by the caller.
boost::asio::awaitable<Result<ObsOverlayCheck>> obs_check_overlay(const ObsContext& ctx, std::vector<Item> cards = {});
// The ObsTargets answer as JSON text.
boost::asio::awaitable<Result<std::string>> obs_targets(const ObsContext& ctx);

}  // namespace qb::obs
