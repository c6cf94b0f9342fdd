#pragma once
// The tray menu's labels, read from the windows' translation tables (compiled into the shell), so
// the tray and the windows name each action with one word.

#include <string>
#include <string_view>

namespace qb::shell {

struct TrayLabels {
  std::string show, stop, pause, feedback, quit;
};

// The labels of a two-letter language code with a table; any other code gives English.
TrayLabels tray_labels(std::string_view language);
std::string pause_triggers_label(std::string_view language);

}  // namespace qb::shell
