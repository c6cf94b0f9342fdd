// Commands whose whole body is a copy or a signal: library, status and activity copies, the
// window commands, the chat reconnect and the search keys.
#include "commands/table.hpp"
#include "engine/engine.hpp"
#include "state/app_state.hpp"
#include "status/hub.hpp"
#include "store/data/store.hpp"
#include "store/item/item_json.hpp"

namespace qb::commands {

namespace {
Answer parsed(const std::string& text) {
  auto v = json::parse(text);
  if (!v) return error_text(v.error().text());
  return std::move(*v);
}
}  // namespace

std::vector<CommandRow> shell_commands() {
  return {
      {"get_library", Runs::caller, Needs::state, {},
       [](Call& c) -> Answer {
         json::Value out = json::Value::array();
         for (const auto& item : store::store_get_items(*c.state->store)) out.push_back(item_to_value(item));
         return out;
       }},
      {"builtin_keys", Runs::caller, Needs::none, {},
       [](Call&) -> Answer {
         json::Value out = json::Value::object();
         out["freesound"] = true;
         out["giphy"] = true;
         return out;
       }},
      {"get_activity", Runs::caller, Needs::state, {},
       [](Call& c) -> Answer { return parsed(engine::activity_to_json(engine::engine_activity(*c.state->engine))); }},
      {"open_settings", Runs::caller, Needs::app, {{"tab", Form::text_or_null}},
       [](Call& c) -> Answer {
         if (auto r = c.app->open_settings_window(c.args.opt_text(0)); !r) return error_text(r.error().display());
         return null_answer();
       }},
      {"focus_main", Runs::caller, Needs::app, {},
       [](Call& c) -> Answer {
         c.app->show_main_window();
         return null_answer();
       }},
      {"get_status", Runs::caller, Needs::state, {},
       [](Call& c) -> Answer { return parsed(status::status_to_json(status::status_snapshot(*c.state->status))); }},
      {"twitch_reconnect", Runs::caller, Needs::state, {},
       [](Call& c) -> Answer {
         c.state->chat_reconnect->notify_one();
         return null_answer();
       }},
  };
}

}  // namespace qb::commands
