// Members a newer version wrote, in every record of a card and of the settings (those held in
// lists included), survive every way this build writes the record back, and are there for the
// newer version at the next start.

#include <functional>
#include <stdexcept>
#include <string_view>

#include "fixture.hpp"
#include "store/item/item_json.hpp"
#include "store/settings/settings_json.hpp"

namespace qb::store::testing {
namespace {

StreamPreset& setup(Settings& s, std::string_view id) {
  for (auto& p : s.stream_presets)
    if (p.id == id) return p;
  throw std::runtime_error("no setup " + std::string(id));
}

// The card's own action, wherever an edit moved it.
obs_action::SwitchScene& intro_action(Item& c) {
  for (auto& a : c.obs_actions)
    if (auto* s = std::get_if<obs_action::SwitchScene>(&a); s && s->scene == "Intro") return *s;
  throw std::runtime_error("no Intro action");
}

template <class R>
struct Place {
  const char* name;
  std::function<json::Object&(R&)> at;
};

const std::vector<Place<Item>> kCardPlaces = {
    {"card", [](Item& c) -> json::Object& { return c.unknown; }},
    {"sound", [](Item& c) -> json::Object& { return c.sound->unknown; }},
    {"visual", [](Item& c) -> json::Object& { return c.visual->unknown; }},
    {"visual source", [](Item& c) -> json::Object& { return std::get<visual_source::File>(c.visual->source).unknown; }},
    {"chroma key", [](Item& c) -> json::Object& { return c.visual->chroma_key->unknown; }},
    {"look", [](Item& c) -> json::Object& { return c.look->unknown; }},
    {"cheer trigger", [](Item& c) -> json::Object& { return std::get<trigger::Cheer>(c.triggers[0]).unknown; }},
    {"chat trigger", [](Item& c) -> json::Object& { return std::get<trigger::ChatCommand>(c.triggers[1]).unknown; }},
    {"OBS action", [](Item& c) -> json::Object& { return intro_action(c).unknown; }},
    {"license", [](Item& c) -> json::Object& { return c.license->unknown; }},
    {"speech", [](Item& c) -> json::Object& { return c.tts->unknown; }},
};

const std::vector<Place<Settings>> kSettingsPlaces = {
    {"settings", [](Settings& s) -> json::Object& { return s.unknown; }},
    {"audio", [](Settings& s) -> json::Object& { return s.audio.unknown; }},
    {"device server name", [](Settings& s) -> json::Object& { return s.audio.server_names[0].unknown; }},
    {"random hotkey", [](Settings& s) -> json::Object& { return s.random_hotkeys[1].unknown; }},
    {"stage", [](Settings& s) -> json::Object& { return s.stage.unknown; }},
    {"keep-clear zone", [](Settings& s) -> json::Object& { return s.stage.avoid[0].unknown; }},
    {"stream setup", [](Settings& s) -> json::Object& { return setup(s, "p2").unknown; }},
    {"stream setup's goal", [](Settings& s) -> json::Object& { return setup(s, "p2").goal->unknown; }},
};

// A card with every part, as a window holds it: no member of a newer version, each list entry with
// the id the store gave it.
Item full_card() {
  Item c;
  c.id = "full";
  c.name = "Full";
  c.created_at = 1;
  c.sound.emplace().file = "full.mp3";
  c.visual.emplace().source = visual_source::File{"full.png", MediaKind::Image};
  c.visual->chroma_key.emplace();
  c.look.emplace().bg = "#000";
  c.triggers = {trigger::Cheer{100, std::nullopt, "t1"}, trigger::ChatCommand{"!full", {}, "t2"}};
  c.obs_actions = {obs_action::SwitchScene{"Intro", true, "o1"}};
  c.license.emplace().author = "someone";
  c.tts.emplace();
  return c;
}

Settings full_settings() {
  Settings s;
  s.remote.token = "t";
  s.audio.server_names = {{"Desk", "alsa_output.desk", false}};
  s.random_hotkeys = {{"F1", "a"}, {"F2", "b"}};
  s.stage.avoid = {{0.1f, 0.1f, 0.2f, 0.2f, "cam"}};
  s.stream_presets.resize(2);
  s.stream_presets[0].id = "p1";
  s.stream_presets[1].id = "p2";
  s.stream_presets[1].goal.emplace().title = "New mic";
  return s;
}

// Each place holds a member named after it.
template <class R>
R with_newer_members(R record, const std::vector<Place<R>>& places) {
  for (const auto& p : places) p.at(record).insert_or_assign(std::string("newer ") + p.name, json::Value(p.name));
  return record;
}

template <class R>
void holds_newer_members(R record, const std::vector<Place<R>>& places, const char* path) {
  for (const auto& p : places) {
    const json::Object& kept = p.at(record);
    const auto it = kept.find(std::string("newer ") + p.name);
    EXPECT_TRUE(it != kept.end() && it->second == json::Value(p.name)) << p.name << " after " << path;
  }
}

class NewerMembersTest : public StoreTest {};

TEST_F(NewerMembersTest, EveryRecordOfACardKeepsThemThroughEveryWrite) {
  struct Path {
    const char* name;
    std::function<void(Store&)> write;
  };
  const std::vector<Path> paths = {
      {"another card's save", [](Store& s) { ASSERT_TRUE(store_save_item(s, card("other"))); }},
      {"the card saved from a window",
       [](Store& s) {
         Item c = full_card();
         c.name = "Renamed";
         ASSERT_TRUE(store_save_item(s, c));
       }},
      // Lists of another length: each record follows the one it equals, not its place.
      {"the card saved with a trigger and an action added",
       [](Store& s) {
         Item c = full_card();
         c.triggers.push_back(trigger::Raid{5});
         c.obs_actions.insert(c.obs_actions.begin(), obs_action::SwitchScene{"Outro", false});
         ASSERT_TRUE(store_save_item(s, c));
         holds_newer_members(*store_get_item(s, "full"), {kCardPlaces[6], kCardPlaces[7]}, "a trigger added");
         EXPECT_TRUE(std::get<obs_action::SwitchScene>(store_get_item(s, "full")->obs_actions[0]).unknown.empty())
             << "the added action takes nothing of another";
       }},
      // Lists of the same length: an entry edited where it stands keeps its own.
      {"the card saved with its cheer edited",
       [](Store& s) {
         Item c = full_card();
         std::get<trigger::Cheer>(c.triggers[0]).min_bits = 500;
         ASSERT_TRUE(store_save_item(s, c));
       }},
      // A caller that sends no ids: nothing moved, so each entry is the one in its place.
      {"the card saved without ids, its cheer and its action edited",
       [](Store& s) {
         Item c = full_card();
         for (auto& t : c.triggers) std::visit([](auto& alt) { alt.id.clear(); }, t);
         for (auto& a : c.obs_actions) std::visit([](auto& alt) { alt.id.clear(); }, a);
         std::get<trigger::Cheer>(c.triggers[0]).min_bits = 500;
         std::get<obs_action::SwitchScene>(c.obs_actions[0]).revert = false;
         ASSERT_TRUE(store_save_item(s, c));
       }},
  };
  const Item newer = with_newer_members(full_card(), kCardPlaces);
  for (const auto& path : paths) {
    fs::remove_all(data());
    put("library.json", write_library_json_pretty({newer}));
    auto store = open();
    ASSERT_TRUE(store);
    holds_newer_members(*store_get_item(*store, "full"), kCardPlaces, "reading");
    path.write(*store);
    store.reset();
    holds_newer_members(*store_get_item(*open(), "full"), kCardPlaces, path.name);
  }
}

// A damaged library's whole cards come back with what a newer version wrote in them.
TEST_F(NewerMembersTest, BroughtBackCardsKeepThem) {
  std::string damaged = write_library_json_pretty({with_newer_members(full_card(), kCardPlaces), card("z")});
  damaged[damaged.find("\"z\"")] = '\x01';
  put("library.json", damaged);
  auto store = open();
  ASSERT_TRUE(store_bring_back_kept_cards(*store));
  store.reset();
  holds_newer_members(*store_get_item(*open(), "full"), kCardPlaces, "the bring-back");
}

// A window keeps each entry's id: an entry edited and moved, or edited beside a removal, in one save
// keeps its own newer members and never takes another's; so do OBS actions and keep-clear zones.
TEST_F(NewerMembersTest, AnEntryEditedAndMovedInOneSaveKeepsItsOwn) {
  const auto newer = [](const char* v) { return json::Object{{"newer", json::Value(v)}}; };
  Item stored = card("two");
  stored.triggers = {trigger::ChatCommand{"!first", {}, "t1", newer("first")},
                     trigger::ChatCommand{"!second", {}, "t2", newer("second")}};
  stored.obs_actions = {obs_action::SwitchScene{"First", false, "o1", newer("first")},
                        obs_action::SwitchScene{"Second", false, "o2", newer("second")}};
  Settings zones;
  zones.remote.token = "t";
  zones.stage.avoid = {Rect{0, 0, 0.1f, 0.1f, "first", "a1", newer("first")},
                       Rect{0.5f, 0.5f, 0.1f, 0.1f, "second", "a2", newer("second")}};
  enum class Shape { swapped, second_removed };
  // The window's list: its members as the window holds them (none of a newer version), the first
  // entry edited, then the shape applied.
  const auto reshape = [&](auto list, Shape shape, auto edit) {
    for (auto& e : list) std::visit([](auto& alt) { alt.unknown.clear(); }, e);
    std::visit(edit, list[0]);
    if (shape == Shape::swapped) std::swap(list[0], list[1]);
    else list.pop_back();
    return list;
  };
  for (Shape shape : {Shape::swapped, Shape::second_removed}) {
    SCOPED_TRACE(shape == Shape::swapped ? "first edited, order swapped" : "second removed, first edited");
    fs::remove_all(data());
    put("library.json", write_library_json_pretty({stored}));
    put("settings.json", settings_json_pretty(zones));
    {
      auto store = open();
      ASSERT_TRUE(store);
      Item sent = *store_get_item(*store, "two");
      sent.triggers = reshape(sent.triggers, shape, [](auto& t) {
        if constexpr (requires { t.command; }) t.command = "!edited";
      });
      sent.obs_actions = reshape(sent.obs_actions, shape, [](auto& a) {
        if constexpr (requires { a.scene; }) a.scene = "Edited";
      });
      ASSERT_TRUE(store_save_item(*store, sent));
      Settings window = store_get_settings(*store);
      std::vector<std::variant<Rect>> avoid(window.stage.avoid.begin(), window.stage.avoid.end());
      avoid = reshape(avoid, shape, [](Rect& z) { z.label = "edited"; });
      window.stage.avoid.clear();
      for (auto& z : avoid) window.stage.avoid.push_back(std::get<Rect>(z));
      ASSERT_TRUE(store_replace_settings(*store, window));
    }
    auto store = open();
    // Each entry left holds its own member, whatever it is called now and wherever it stands.
    const auto own = [](std::string_view id) { return json::Value(id.ends_with('1') ? "first" : "second"); };
    const Item now = *store_get_item(*store, "two");
    const std::size_t left = shape == Shape::swapped ? 2 : 1;
    ASSERT_EQ(now.triggers.size(), left);
    ASSERT_EQ(now.obs_actions.size(), left);
    for (const auto& t : now.triggers) {
      const auto& c = std::get<trigger::ChatCommand>(t);
      EXPECT_EQ(c.unknown, json::Object({{"newer", own(c.id)}})) << c.command;
    }
    for (const auto& a : now.obs_actions) {
      const auto& s = std::get<obs_action::SwitchScene>(a);
      EXPECT_EQ(s.unknown, json::Object({{"newer", own(s.id)}})) << s.scene;
    }
    const auto avoid = store_get_settings(*store).stage.avoid;
    ASSERT_EQ(avoid.size(), left);
    for (const auto& z : avoid) EXPECT_EQ(z.unknown, json::Object({{"newer", own(z.id)}})) << z.label;
  }
}

TEST_F(NewerMembersTest, EveryRecordOfTheSettingsKeepsThemThroughEveryWrite) {
  struct Path {
    const char* name;
    std::function<void(Store&)> write;
  };
  const std::vector<Path> paths = {
      {"the settings window's whole record",
       [](Store& s) {
         Settings w = full_settings();
         w.max_queue = 58;
         w.stream_presets[1].goal->amount = 5000;
         ASSERT_TRUE(store_replace_settings(s, w));
       }},
      // The window removed the first setup and added one: each keeps its own by its id.
      {"the settings window with a setup removed and one added",
       [](Store& s) {
         Settings w = full_settings();
         w.stream_presets.erase(w.stream_presets.begin());
         w.stream_presets.emplace_back().id = "p0";
         ASSERT_TRUE(store_replace_settings(s, w));
         Settings now = store_get_settings(s);
         EXPECT_TRUE(setup(now, "p0").unknown.empty()) << "the added setup takes nothing of another";
       }},
      {"the devices' names rebuilt",
       [](Store& s) {
         ASSERT_TRUE(modify_settings(s, [](Settings& now) {
           now.audio.server_names = full_settings().audio.server_names;
           now.random_hotkeys = full_settings().random_hotkeys;
         }));
       }},
      {"a change of another setting", [](Store& s) { ASSERT_TRUE(store_set_launch_at_login(s, true)); }},
  };
  const Settings newer = with_newer_members(full_settings(), kSettingsPlaces);
  for (const auto& path : paths) {
    fs::remove_all(data());
    put("settings.json", settings_json_pretty(newer));
    auto store = open();
    ASSERT_TRUE(store);
    holds_newer_members(store_get_settings(*store), kSettingsPlaces, "reading");
    path.write(*store);
    store.reset();
    holds_newer_members(store_get_settings(*open()), kSettingsPlaces, path.name);
  }
}

}  // namespace
}  // namespace qb::store::testing
