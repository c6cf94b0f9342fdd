#pragma once
// The application's command table: every command the pages can call, in one list.

#include <vector>

#include "commands/router.hpp"

namespace qb::commands {

std::vector<CommandRow> command_table();

// The rows of each group, in table order.
std::vector<CommandRow> shell_commands();
std::vector<CommandRow> card_commands();
std::vector<CommandRow> playback_commands();
std::vector<CommandRow> settings_commands();
std::vector<CommandRow> file_commands();
std::vector<CommandRow> tip_page_commands();
std::vector<CommandRow> widget_commands();
std::vector<CommandRow> check_commands();
std::vector<CommandRow> speech_commands();
std::vector<CommandRow> chat_commands();
std::vector<CommandRow> import_commands();
std::vector<CommandRow> obs_commands();
std::vector<CommandRow> pack_commands();
std::vector<CommandRow> online_commands();
std::vector<CommandRow> live_commands();
std::vector<CommandRow> analytics_commands();
std::vector<CommandRow> update_commands();

}  // namespace qb::commands
