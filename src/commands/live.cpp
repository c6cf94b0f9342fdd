// The tip-session and streamer account commands: thin rows over the tip session's operations.
#include "commands/table.hpp"
#include "json/keyed_text.hpp"
#include "live/account.hpp"
#include "live/service.hpp"
#include "state/app_state.hpp"

namespace qb::commands {

namespace {

// Null when the call carries no state or the state holds no tip session. The pointer does not own
// the service; the shared state inside the Call keeps its holder alive while the body runs, so it
// must not be kept beyond that.
live::LiveService* live_of(Call& c) { return c.state ? c.state->live.get() : nullptr; }

// Null, or the plain error text ("offline", "timeout", the service's own code).
Answer session_answer(const std::optional<std::string>& failed) {
  // A value here means failure, the reverse of the expected results used by the streamer rows: an
  // empty optional resolves with null.
  if (failed) return error_text(*failed);
  return null_answer();
}

// The error is already written as JSON, so it goes through error_json. With error_text it would be
// quoted again and reach the page as a string in place of an object.
Answer rest_answer(const live::RestResult& r) {
  if (!r) return error_json(live::write_api_error(r.error()));
  return json_answer(json::to_compact(*r));
}

// Every session command: the tip session answers, or "offline" without one.
template <class F>
Body session_body(F f) {
  // The wrapper keeps its own copy of `f`, because the row outlives this function and runs it
  // again for each call. `f` sees only the service and the arguments; a body that needs the rest
  // of the Call has to use rest_body.
  return [f](Call& c) -> Answer {
    auto* l = live_of(c);
    if (!l) return error_text("offline");
    return session_answer(f(*l, c.args));
  };
}

// Like session_body, but `f` returns a RestResult and receives the whole Call, which
// streamer_connect needs to reach the desktop.
template <class F>
Body rest_body(F f) {
  return [f](Call& c) -> Answer {
    auto* l = live_of(c);
    // Built as an ApiError and sent through rest_answer, so a page reads the missing session in
    // the same JSON form as the errors `f` returns.
    if (!l) return rest_answer(std::unexpected(live::ApiError{"disabled", json::keyed_text("err.live.disabled")}));
    return rest_answer(f(*l, c));
  };
}

}  // namespace

std::vector<CommandRow> live_commands() {
  // The reader hides its result in a std::any, and the body takes it out by naming the type.
  // any_cast does not convert, so the type stored here and the one named in streamer_patch_menu
  // must stay identical or the cast throws.
  RecordReader ops_reader = [](const json::Value& v) -> json::Expected<std::any> {
    auto r = live::read_menu_ops(v);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::any(std::move(*r));
  };
  // Not run for a null or missing "settings": read_args stores an empty value for a nullable
  // argument without calling the reader.
  RecordReader settings_reader = [](const json::Value& v) -> json::Expected<std::any> {
    auto r = live::read_menu_settings(v);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::any(std::move(*r));
  };
  return {
      {"live_status",
       Runs::caller,
       Needs::state,
       {},
       [](Call& c) -> Answer {
         // Having no session is no error for this row, so it skips the wrappers above and writes a
         // default LiveStatus instead of rejecting.
         auto* l = live_of(c);
         return json_answer(l ? live::live_status(*l) : live::write_live_status(live::LiveStatus{}));
       }},
      {"live_set_session",
       Runs::pool,
       Needs::state,
       {{"on", Form::boolean}},
       session_body([](live::LiveService& l, Args& a) { return live::set_live_session(l, a.boolean(0), "manual"); })},
      {"live_set_paused",
       Runs::pool,
       Needs::state,
       {{"paused", Form::boolean}},
       session_body([](live::LiveService& l, Args& a) { return live::live_set_paused(l, a.boolean(0)); })},
      {"live_take_over", Runs::pool, Needs::state, {}, session_body([](live::LiveService& l, Args&) {
         return live::live_take_over(l);
       })},
      {"live_approve", Runs::pool, Needs::state, {{"seq", Form::u64}}, session_body([](live::LiveService& l, Args& a) {
         // Form::u64 stores an unsigned 64-bit value, so only a.u64 can take it out; a.i64 would
         // throw on the same argument.
         return live::live_approve(l, a.u64(0));
       })},
      {"live_reject", Runs::pool, Needs::state, {{"seq", Form::u64}}, session_body([](live::LiveService& l, Args& a) {
         return live::live_reject(l, a.u64(0));
       })},
      {"live_replay", Runs::pool, Needs::state, {{"seq", Form::u64}}, session_body([](live::LiveService& l, Args& a) {
         return live::live_replay(l, a.u64(0));
       })},
      {"live_test", Runs::pool, Needs::state, {}, session_body([](live::LiveService& l, Args&) {
         return live::live_test(l);
       })},
      {"streamer_get", Runs::pool, Needs::state, {}, rest_body([](live::LiveService& l, Call&) {
         return live::streamer_get(l);
       })},
      {"streamer_connect", Runs::pool, Needs::state, {}, rest_body([](live::LiveService& l, Call& c) {
         // The callback copies the desktop pointer and does not refer to `c`, so it does not
         // depend on the Call still existing when it runs. It does depend on the desktop outliving
         // it. A null pointer becomes a failed Status, not a crash.
         state::Desktop* app = c.state->app;
         return live::streamer_connect(l, [app](std::string_view url) -> Status {
           if (!app) return fail("no browser");
           return app->open_url(url);
         });
       })},
      {"streamer_save_profile",
       Runs::pool,
       Needs::state,
       {{"profile", Form::any}},
       rest_body([](live::LiveService& l, Call& c) { return live::streamer_save_profile(l, c.args.any(0)); })},
      {"streamer_moderators", Runs::pool, Needs::state, {}, rest_body([](live::LiveService& l, Call&) {
         return live::streamer_moderators(l);
       })},
      {"streamer_moderator_add",
       Runs::pool,
       Needs::state,
       {{"email", Form::text}},
       rest_body([](live::LiveService& l, Call& c) { return live::streamer_moderator_add(l, c.args.text(0)); })},
      {"streamer_moderator_remove",
       Runs::pool,
       Needs::state,
       {{"email", Form::text}},
       rest_body([](live::LiveService& l, Call& c) { return live::streamer_moderator_remove(l, c.args.text(0)); })},
      {"streamer_refund_tip",
       Runs::pool,
       Needs::state,
       {{"tipId", Form::text}},
       rest_body([](live::LiveService& l, Call& c) { return live::streamer_refund_tip(l, c.args.text(0)); })},
      {"streamer_today", Runs::pool, Needs::state, {{"since", Form::i64}}, rest_body([](live::LiveService& l, Call& c) {
         return live::streamer_today(l, c.args.i64(0));
       })},
      {"streams",
       Runs::pool,
       Needs::state,
       {{"id", Form::text_or_null},
        {"before", Form::i64_or_null},
        {"title", Form::text_or_null},
        {"csv", Form::boolean}},
       rest_body([](live::LiveService& l, Call& c) {
         // The first three arguments may be null or left out, while "csv" is required. So
         // {"csv":true} passes three empty optionals and true, and {} is rejected before this body
         // runs.
         return live::streams(l, c.args.opt_text(0), c.args.opt_i64(1), c.args.opt_text(2), c.args.boolean(3));
       })},
      {"streamer_patch_menu",
       Runs::pool,
       Needs::state,
       {{"ops", Form::record, ops_reader}, {"settings", Form::record_or_null, settings_reader}},
       rest_body([](live::LiveService& l, Call& c) {
         // The operations are passed as a reference into the Call's own arguments, while
         // opt_record hands over a copy of the settings, or nothing when they were null or left
         // out.
         return live::streamer_patch_menu(l, c.args.record<std::vector<live::MenuOp>>(0),
                                          c.args.opt_record<live::MenuSettings>(1));
       })},
      {"live_widgets_refresh", Runs::pool, Needs::state, {}, rest_body([](live::LiveService& l, Call&) {
         return live::live_widgets_refresh(l);
       })},
  };
}

}  // namespace qb::commands
