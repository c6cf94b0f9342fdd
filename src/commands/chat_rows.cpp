// The row of the chat reader's command: reconnect now, without waiting for the back-off.
#include "commands/table.hpp"
#include "state/app_state.hpp"

namespace qb::commands {

std::vector<CommandRow> chat_commands() {
  return {
      {"twitch_reconnect",
       Runs::caller,
       Needs::state,
       {},
       [](Call& c) {
         c.state->chat_reconnect->notify_one();
         return null_answer();
       }},
  };
}

}  // namespace qb::commands
