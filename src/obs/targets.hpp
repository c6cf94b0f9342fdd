#pragma once
// What OBS has for the cards' actions to name: its scenes, the sources in each and the filters of
// each source (the obs_targets command), and the names cards give that OBS no longer has.

#include <boost/asio/awaitable.hpp>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "obs/session.hpp"
#include "store/item/records.hpp"

namespace qb::obs {

struct SourceTarget {
  std::string name;
  std::vector<std::string> filters;
  bool operator==(const SourceTarget&) const = default;
};
struct SceneTarget {
  std::string name;
  std::vector<SourceTarget> sources;
  bool operator==(const SceneTarget&) const = default;
};
struct ObsTargets {
  std::vector<SceneTarget> scenes;
  bool operator==(const ObsTargets&) const = default;
};

// Scenes last to first, each one's sources last to first, as the card editor lists them.
boost::asio::awaitable<Result<ObsTargets>> list_obs_targets(ObsClient& client);
std::string obs_targets_json(const ObsTargets& targets);

// A name on a card that OBS does not have now: renamed or deleted in OBS since it was picked.
struct StaleName {
  std::string item_id;
  std::string item_name;
  std::string kind;  // "scene", "source" or "filter"
  std::string name;
  bool operator==(const StaleName&) const = default;
};
// Each card's first unknown name per action, in the library's order; a source counts as known
// when it stands in the action's scene (a visibility) or in any scene (a filter's source).
std::vector<StaleName> stale_obs_names(const std::vector<Item>& items, const ObsTargets& targets);

}  // namespace qb::obs
