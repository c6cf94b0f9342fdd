/*
 * Calls the functions of the command groups in a fixed order and appends their rows to one list,
 * so a row's place follows its group's place here.
 */
#include "commands/table.hpp"

namespace qb::commands {

std::vector<CommandRow> command_table() {
  std::vector<CommandRow> rows;
  for (auto&& group :
       {shell_commands(), card_commands(), playback_commands(), settings_commands(), file_commands(),
        tip_page_commands(), widget_commands(), check_commands(), speech_commands(), import_commands(), pack_commands(),
        online_commands(), obs_commands(), live_commands(), analytics_commands(), update_commands()})
    for (auto& r : group) rows.push_back(std::move(r));
  return rows;
}

}  // namespace qb::commands
