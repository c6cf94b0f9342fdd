/*
 * Reads the scenes, sources and filters from OBS into one tree, and checks the names in card
 * actions against such a tree. The reading sends one request at a time over the given client, and
 * the first failure ends it without a partial result. The check needs no connection: it turns the
 * tree into lookup sets, then walks the cards in order.
 */
#include "obs/targets.hpp"

#include <map>
#include <set>
#include <variant>

#include "error/overload.hpp"
#include "obs/answers_json.hpp"

namespace qb::obs {

namespace asio = boost::asio;

namespace {

// A missing or non-array member gives an empty list; entries whose name is absent, empty or not a
// string are skipped.
std::vector<std::string> name_list(const json::Value& answer, std::string_view array, std::string_view key) {
  std::vector<std::string> out;
  const auto* a = answer.find(array);
  if (!a || !a->is_array()) return out;
  for (const auto& e : a->as_array())
    if (auto s = string_member(e, key); s && !s->empty()) out.push_back(*s);
  return out;
}

}  // namespace

asio::awaitable<Result<ObsTargets>> list_obs_targets(ObsClient& client) {
  const json::Value empty = json::Value::object();
  auto list = co_await obs_request(client, "GetSceneList", empty);
  if (!list) co_return fail(list.error());
  auto scenes = name_list(*list, "scenes", "sceneName");
  ObsTargets out;
  std::map<std::string, std::vector<std::string>> filters;
  // Walks the answer backwards: scenes A, B, C come out as C, B, A.
  for (auto s = scenes.rbegin(); s != scenes.rend(); ++s) {
    json::Value q = json::Value::object();
    q["sceneName"] = *s;
    auto items = co_await obs_request(client, "GetSceneItemList", q);
    if (!items) co_return fail(items.error());
    auto sources = name_list(*items, "sceneItems", "sourceName");
    SceneTarget scene{*s, {}};
    for (auto src = sources.rbegin(); src != sources.rend(); ++src) {
      // A source standing in several scenes is asked for its filters once; later scenes reuse the
      // stored list, even an empty one.
      if (!filters.count(*src)) {
        json::Value f = json::Value::object();
        f["sourceName"] = *src;
        auto fl = co_await obs_request(client, "GetSourceFilterList", f);
        if (!fl) co_return fail(fl.error());
        filters[*src] = name_list(*fl, "filters", "filterName");
      }
      scene.sources.push_back({*src, filters[*src]});
    }
    out.scenes.push_back(std::move(scene));
  }
  co_return out;
}

std::string obs_targets_json(const ObsTargets& targets) { return json::write_compact(targets); }

std::vector<StaleName> stale_obs_names(const std::vector<Item>& items, const ObsTargets& targets) {
  std::map<std::string, std::set<std::string>> scenes;   // scene: its sources
  std::map<std::string, std::set<std::string>> filters;  // source, in any scene: its filters
  for (const auto& scene : targets.scenes) {
    // Creates the entry even for a scene without sources, so that the scene itself still counts as
    // known.
    auto& sources = scenes[scene.name];
    for (const auto& source : scene.sources) {
      sources.insert(source.name);
      filters[source.name].insert(source.filters.begin(), source.filters.end());
    }
  }
  std::vector<StaleName> out;
  for (const auto& item : items) {
    // Skips an entry equal in all four fields: two actions of one card naming the same lost scene
    // give one entry, while two cards with different ids give one each.
    auto gone = [&](const char* kind, const std::string& name) {
      StaleName s{item.id, item.name, kind, name};
      if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(std::move(s));
    };
    for (const auto& action : item.obs_actions) {
      std::visit(Overload{[&](const obs_action::SwitchScene& s) {
                            if (!scenes.count(s.scene)) gone("scene", s.scene);
                          },
                          [&](const obs_action::SourceVisibility& v) {
                            auto scene = scenes.find(v.scene);
                            // With the scene gone its sources can't be checked, so only the scene
                            // is reported.
                            if (scene == scenes.end()) gone("scene", v.scene);
                            else if (!scene->second.count(v.source)) gone("source", v.source);
                          },
                          [&](const obs_action::FilterEnabled& f) {
                            auto source = filters.find(f.source);
                            if (source == filters.end()) gone("source", f.source);
                            else if (!source->second.count(f.filter)) gone("filter", f.filter);
                          }},
                 action);
    }
  }
  return out;
}

}  // namespace qb::obs
