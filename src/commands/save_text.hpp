#pragma once
// Saving a text the page made (an export) to a file the user picks in the save dialog.

#include <optional>
#include <string>
#include <string_view>

#include "commands/router.hpp"

namespace qb::commands {

// Path separators, ":" and NUL become "-"; blanks around and leading dots go; "export.csv"
// when nothing is left.
std::string suggested_file_name(std::string_view name);

// Answers the chosen path, null when the user cancelled, or the write's error text, once the
// dialog closes; nothing waits for it meanwhile.
void save_text_file_body(state::Desktop& app, std::string_view default_name, std::string contents, Respond done);

}  // namespace qb::commands
