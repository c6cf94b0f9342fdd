// `records --schema`: the shapes of the records the windows and the overlay page read, and which
// of them each reads; `records --jsdoc` writes the front end's typedefs from them.
#include "json/schema.hpp"
#include "commands/answers_json.hpp"
#include "engine/dispatch_json.hpp"
#include "engine/play_source_json.hpp"
#include "feedback/feedback_json.hpp"
#include "import/import_json.hpp"
#include "import/pack_json.hpp"
#include "json/write.hpp"
#include "live/status_json.hpp"
#include "live/streamer_record.hpp"
#include "obs/answers_json.hpp"
#include "online/search_json.hpp"
#include "overlay/protocol_json.hpp"
#include "status/status_json.hpp"
#include "store/item/defaults.hpp"
#include "store/item/json_tables.hpp"
#include "store/settings/json_tables.hpp"
#include "tts/voices.hpp"

namespace qb::records {

namespace {
// `list_packs` writes each catalogue entry with its count after its own keys.
json::Value pack_summary_shape(json::Value& out) {
  // This call has two effects: it returns the root shape and it files the record under
  // `out["records"]`. It has to come first, because the next line looks up "PackInfo" there and
  // dereferences what it finds.
  json::Value root = json::describe_into<import::PackInfo>(out);
  // A copy, so the field added below reaches only the new record and "PackInfo" itself keeps its
  // own fields.
  json::Value fields = *out["records"].find("PackInfo");
  json::Value installed = json::Value::object();
  // The key comes from the import code's constant, so the described name follows that constant
  // when it changes.
  installed["key"] = std::string(import::kInstalledKey);
  installed["type"] = json::Value::object();
  installed["type"]["kind"] = "number";
  installed["absent"] = false;
  fields.push_back(std::move(installed));
  out["records"]["PackSummary"] = std::move(fields);
  // The described root still names "PackInfo"; pointing it at the extended record makes the count
  // part of what the root describes.
  root["record"] = "PackSummary";
  return root;
}
}  // namespace

// The result is gathered in two ways: each `describe_into` call adds to `out` as it runs, while
// `roots`, `readers` and `lists` are built apart and moved in at the end.
json::Value schema_value() {
  json::Value out = json::Value::object();
  json::Value roots = json::Value::object();
  // Who reads which root: the typedefs of each reader's roots are written to a file of its own.
  json::Value readers = json::Value::object();
  // Both arrays are made up front because `root` only appends to them. A new reader needs its
  // array here too.
  readers["windows"] = json::Value::array();
  readers["overlay"] = json::Value::array();
  // Files one shape under its name and notes that name for its reader: the first call below sets
  // `roots["Status"]` and appends "Status" to `readers["windows"]`. The `shape` argument is
  // evaluated before the body runs, so the records are in `out` by then.
  auto root = [&](const char* name, const char* reader, json::Value shape) {
    roots[name] = std::move(shape);
    readers[reader].push_back(name);
  };
  root("Status", "windows", json::describe_into<status::Status>(out));
  root("Item", "windows", json::describe_into<Item>(out));
  root("Settings", "windows", json::describe_into<Settings>(out));
  root("LiveStatus", "windows", json::describe_into<live::LiveStatus>(out));
  root("PlayLogEntry", "windows", json::describe_into<engine::PlayLogEntry>(out));
  // Here the root's name and its record's name differ: the root "PackInfo" refers to the record
  // "PackSummary".
  root("PackInfo", "windows", pack_summary_shape(out));
  root("OnlineResult", "windows", json::describe_into<online::OnlineResult>(out));
  root("StreamerRecord", "windows", json::describe_into<live::StreamerRecord>(out));
  root("StreamerSettings", "windows", json::describe_into<live::StreamerSettings>(out));
  // Commands' answers.
  root("OnlineSearchReply", "windows", json::describe_into<online::OnlineSearchReply>(out));
  root("VoiceEntry", "windows", json::describe_into<tts::VoiceEntry>(out));
  root("ObsOverlayCheck", "windows", json::describe_into<obs::ObsOverlayCheck>(out));
  root("ObsTargets", "windows", json::describe_into<obs::ObsTargets>(out));
  root("ObsPreview", "windows", json::describe_into<obs::ObsPreview>(out));
  // Each instance of the `SavedAnswer` template gets a root name of its own, as one name can hold
  // only one shape.
  root("SavedItemAnswer", "windows", json::describe_into<commands::SavedAnswer<Item>>(out));
  root("SavedSettingsAnswer", "windows", json::describe_into<commands::SavedAnswer<Settings>>(out));
  root("DeletedItemsAnswer", "windows", json::describe_into<commands::DeletedItemsAnswer>(out));
  root("ItemsAnswer", "windows", json::describe_into<commands::ItemsAnswer>(out));
  root("BroughtBackCardsAnswer", "windows", json::describe_into<commands::BroughtBackCardsAnswer>(out));
  root("ImportAnswer", "windows", json::describe_into<import::ImportResult>(out));
  root("DispatchResult", "windows", json::describe_into<engine::DispatchResult>(out));
  root("BuiltinKeys", "windows", json::describe_into<online::BuiltinKeys>(out));
  root("WidgetUrls", "windows", json::describe_into<server::WidgetUrls>(out));
  root("FeedbackAnswer", "windows", json::describe_into<feedback::FeedbackAnswer>(out));
  // The overlay's roots start here. A root is filed for one reader per call, unlike the lists
  // below, which take several.
  root("OverlayMessage", "overlay", json::describe_into<OverlayMessage>(out));
  root("OverlayReply", "overlay", json::describe_into<OverlayReply>(out));
  // The words of the closed sets the screens offer, in the back end's order: a union's tag words,
  // or words with a typedef of their own.
  json::Value lists = json::Value::object();
  // A list for `readers` ("windows", "overlay" or both), with its words and the typedef of a word.
  auto words_list = [&](const char* name, std::initializer_list<const char*> list_readers, const auto& words,
                        const char* type_name) {
    // A reference into `lists`, so the lines below fill the entry in place.
    json::Value& list = lists[name];
    list["readers"] = json::Value::array();
    for (const char* r : list_readers) list["readers"].push_back(r);
    list["typedef"] = type_name;
    list["words"] = json::Value::array();
    // The words keep the order of the array they come from. "Animations", for example, ends up
    // with both readers, the typedef "Animation" and the words of `kAnimationWords` in turn.
    for (auto word : words) list["words"].push_back(std::string(word));
  };
  // The two lists filled by hand carry "union" in place of "typedef" and "words", so code that
  // walks `lists` must handle both forms. The union's name is taken from its JSON table rather
  // than spelled out again.
  lists["ObsActionTypes"]["readers"] = json::Value::array();
  lists["ObsActionTypes"]["readers"].push_back("windows");
  lists["ObsActionTypes"]["union"] = std::string(json::Union<ObsAction>::name);
  lists["TriggerTypes"]["readers"] = json::Value::array();
  lists["TriggerTypes"]["readers"].push_back("windows");
  lists["TriggerTypes"]["union"] = std::string(json::Union<Trigger>::name);
  words_list("CardColors", {"windows"}, kCardColors, "CardColor");
  words_list("Animations", {"windows", "overlay"}, kAnimationWords, "Animation");
  words_list("Positions", {"windows", "overlay"}, kPositionWords, "Position");
  words_list("Presets", {"windows", "overlay"}, kPresetWords, "Preset");
  words_list("LookAnimations", {"windows", "overlay"}, kLookAnimationWords, "LookAnimation");
  words_list("TextEffectStyles", {"windows", "overlay"}, kTextEffectStyleWords, "TextEffectStyle");
  words_list("LicenseWords", {"windows"}, kLicenseWords, "LicenseWord");
  // These last two take their words from the enum's JSON table, so a word added there shows up
  // here without a change.
  words_list("Roles", {"windows"}, json::Enum<Role>::words, "RoleWord");
  words_list("PlayModes", {"windows"}, json::Enum<PlayMode>::words, "PlayModeWord");
  // The moves come last because `root` and `words_list` hold references to these values; a call
  // after this point would write to a moved-from value and be missing from `out`.
  out["roots"] = std::move(roots);
  out["readers"] = std::move(readers);
  out["lists"] = std::move(lists);
  return out;
}

// The schema is built anew on each call. `--jsdoc` takes `schema_value` directly and does not pass
// through this text.
std::string schema_text() { return json::to_pretty(schema_value()); }

}  // namespace qb::records
