// The rows of updates and feedback: the update check and installation, the feedback request
// and the rating prompt's end.
#include "analytics/signals.hpp"
#include "commands/table.hpp"
#include "feedback/feedback.hpp"
#include "live/service.hpp"
#include "log/log.hpp"
#include "net/service_config.hpp"
#include "state/app_state.hpp"
#include "store/data/store.hpp"
#include "store/settings/settings_json.hpp"
#include "updater/updater.hpp"

namespace qb::commands {

namespace {

// Gathers the page's arguments and the sender's details for the feedback service. The positions 0
// to 5 follow the argument list of the "send_feedback" row below, so both must change together.
// Without a runtime nothing is sent and the answer is the error "signed_out".
Answer send_feedback_body(AppState& state, const Args& a) {
  if (!state.runtime) return error_text("signed_out");
  feedback::FeedbackArgs args;
  args.kind = a.text(0);
  args.message = a.text(1);
  args.rating = a.opt_i64(2);
  args.context = a.text(3);
  args.include_diagnostics = a.boolean(4);
  args.error_text = a.opt_text(5);
  feedback::FeedbackPeer peer;
  // Either part may be absent; its field of the peer then keeps its default and the sending goes
  // on.
  if (state.services) peer.api_base = state.services->tip_api_base;
  if (state.live) peer.authorization = live::device_authorization(*state.live);
  auto language = store::store_get_settings(*state.store).language;
  // The report is handed over as a callable, which leaves the gathering of system inputs to the
  // sender. It refers to locals of this function, so it may only run during this call.
  auto r = feedback::send_feedback(*state.runtime, peer, language, args, [&] {
    return feedback::feedback_report(feedback::system_report_inputs(), language, args.error_text);
  });
  return r ? json_answer(*r) : error_text(r.error().message());
}

}  // namespace

// The check, the installation and the feedback run on the pool. The prompt's end touches just the
// store and the event, so it runs on the caller.
std::vector<CommandRow> update_commands() {
  return {
      {"check_update",
       Runs::pool,
       Needs::state,
       {},
       [](Call& c) {
         auto r = updater::check_update_command(*c.state);
         return r ? json_answer(*r) : error_text(r.error().display());
       }},
      {"install_update",
       Runs::pool,
       Needs::state,
       {},
       [](Call& c) {
         // A callable rather than a value, so the updater can ask about a running session at the
         // moment it matters. It keeps its own copy of the state handle, and without a live
         // service the answer is false.
         auto live_session = [state = c.state] { return state->live && live::session_running(*state->live); };
         auto r = updater::install_update_command(*c.state, live_session,
                                                  [](const std::string& from, const std::string& to) {
                                                    // The signal carries the two texts the updater
                                                    // passes in, under "from" and "to".
                                                    json::Value props = json::Value::object();
                                                    props["from"] = from;
                                                    props["to"] = to;
                                                    analytics::analytics_record("update.installed", std::move(props));
                                                  });
         return r ? null_answer() : error_text(r.error().display());
       }},
      {"send_feedback",
       Runs::pool,
       Needs::state,
       {{"kind", Form::text},
        {"message", Form::text},
        {"rating", Form::i8_or_null},
        {"context", Form::text},
        {"includeDiagnostics", Form::boolean},
        {"errorText", Form::text_or_null}},
       [](Call& c) { return send_feedback_body(*c.state, c.args); }},
      {"feedback_prompt_done",
       Runs::caller,
       Needs::state,
       {},
       [](Call& c) {
         auto r = store::store_mark_feedback_prompt_done(*c.state->store);
         if (!r) return error_text(r.error().display());
         // The store's result has three cases: an error, answered above; success without a record,
         // which sends no event; and success with one, which goes to the windows. Hence the double
         // dereference below: first the result, then the optional.
         if (*r && c.state->app) {
           std::string payload;
           write_settings_json(**r, payload);
           // The mark is already stored by now, so a failed event is logged and the command still
           // succeeds.
           if (auto e = c.state->app->emit("settings", payload); !e)
             log::warn("feedback", "emitting settings: {}", e.error().display());
         }
         return null_answer();
       }},
  };
}

}  // namespace qb::commands
