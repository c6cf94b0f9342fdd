// The rows of the commands that try something out without a real event: the test tone, a card's
// overlay test play and a made-up tip; and the two that steer the event rules: arming the next
// redemption's binding and forgetting who already fired an entrance.
#include "commands/audio_check.hpp"
#include "commands/table.hpp"
#include "engine/dispatch.hpp"
#include "engine/play.hpp"
#include "state/app_state.hpp"

template <>
struct qb::json::Enum<qb::commands::AudioRoute> {
  static constexpr std::array<std::string_view, 3> words{"stream", "monitor", "voice"};
};

namespace qb::commands {

namespace {
Answer flag_or_error(const Result<bool>& r) { return r ? answer(*r) : error_text(r.error().display()); }
}  // namespace

std::vector<CommandRow> check_commands() {
  return {
      // Both wait up to 5 s for an overlay page's answer: on the pool, so no async worker waits.
      {"test_audio",
       Runs::pool,
       Needs::state,
       {{"route", Form::record, record_reader<AudioRoute>()}},
       [](Call& c) { return flag_or_error(test_audio(*c.state->engine, c.args.record<AudioRoute>(0))); }},
      {"test_play_item",
       Runs::pool,
       Needs::state,
       {{"id", Form::text}},
       [](Call& c) { return flag_or_error(engine::test_play_item(*c.state->engine, c.args.text(0))); }},
      // Its plays may wait for the audio thread (up to its answer limit): not on the window's loop.
      {"test_tip",
       Runs::pool,
       Needs::state,
       {{"amount", Form::number}, {"currency", Form::text}},
       [](Call& c) {
         return json_answer(engine::dispatch_result_to_json(
             engine::test_tip_body(*c.state->engine, c.args.number(0), c.args.text(1))));
       }},
      {"bind_next_redemption",
       Runs::caller,
       Needs::state,
       {{"itemId", Form::text_or_null}},
       [](Call& c) {
         engine::engine_bind_next_redemption(*c.state->engine, c.args.opt_text(0));
         return null_answer();
       }},
      {"reset_entrances",
       Runs::caller,
       Needs::state,
       {},
       [](Call& c) {
         engine::reset_entrances(*c.state->engine);
         return null_answer();
       }},
  };
}

}  // namespace qb::commands
