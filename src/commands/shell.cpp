// Commands whose whole body is a copy or a signal: library, status and activity copies, the
// window commands and the chat reconnect.
#include "commands/cards.hpp"
#include "commands/table.hpp"
#include "engine/engine.hpp"
#include "state/app_state.hpp"
#include "status/hub.hpp"
#include "store/data/store.hpp"

namespace qb::commands {

std::vector<CommandRow> shell_commands() {
  return {
      {"get_library",
       Runs::caller,
       Needs::state,
       {},
       [](Call& c) {
         // Written from the library under the store's read lock: no copy of 10 000 cards.
         Answer answer;
         store::with_library(*c.state->store, [&](const std::vector<Item>& items) { answer = items_answer(items); });
         return answer;
       }},
      {"get_activity",
       Runs::caller,
       Needs::state,
       {},
       [](Call& c) { return json_answer(engine::activity_to_json(engine::engine_activity(*c.state->engine))); }},
      {"open_settings",
       Runs::caller,
       Needs::app,
       {{"tab", Form::text_or_null}},
       [](Call& c) -> Answer {
         if (auto r = c.app->open_settings_window(c.args.opt_text(0)); !r) return error_text(r.error().display());
         return null_answer();
       }},
      {"open_data_folder",
       Runs::pool,  // waits for the desktop's answer to the launch
       Needs::state,
       {},
       [](Call& c) -> Answer {
         // The folder where the start kept a damaged file: the streamer's own data folder.
         qb::state::Desktop* app = c.state->app;
         if (!app) return error_text("no desktop");
         if (auto r = app->open_folder(c.state->store->data_dir()); !r) return error_text(r.error().display());
         return null_answer();
       }},
      {"focus_main",
       Runs::caller,
       Needs::app,
       {},
       [](Call& c) -> Answer {
         c.app->show_main_window();
         return null_answer();
       }},
      {"quit_app",
       Runs::caller,
       Needs::app,
       {},
       [](Call& c) -> Answer {
         // The main window's Ctrl+Q: the same end as the tray's Quit.
         c.app->exit(0);
         return null_answer();
       }},
      {"get_status",
       Runs::caller,
       Needs::state,
       {},
       [](Call& c) { return json_answer(status::to_json(status::status_snapshot(*c.state->status))); }},
      {"twitch_reconnect",
       Runs::caller,
       Needs::state,
       {},
       [](Call& c) -> Answer {
         c.state->chat_reconnect->notify_one();
         return null_answer();
       }},
  };
}

}  // namespace qb::commands
