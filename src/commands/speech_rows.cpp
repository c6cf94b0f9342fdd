// The rows of the speech commands: the voice pickers' list and the template preview. Both wait
// for a speech child process, so they run on the blocking pool.
#include "commands/table.hpp"
#include "state/app_state.hpp"
#include "tts/speech.hpp"
#include "tts/voices.hpp"

namespace qb::commands {

std::vector<CommandRow> speech_commands() {
  return {
      {"list_voices",
       Runs::pool,
       Needs::none,
       {},
       [](Call&) {
         auto voices = tts::list_installed_voices();
         return voices ? json_answer(tts::voices_to_json(*voices)) : error_text(voices.error().display());
       }},
      {"preview_tts",
       Runs::pool,
       Needs::state,
       {{"template", Form::text}, {"message", Form::text}, {"voice", Form::text}},
       [](Call& c) {
         auto r = tts::preview_tts(*c.state->engine, c.args.text(0), c.args.text(1), c.args.text(2));
         return r ? null_answer() : error_text(r.error().display());
       }},
  };
}

}  // namespace qb::commands
