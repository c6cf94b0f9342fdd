#pragma once
// The tray menu's labels in the interface languages.

#include <string>
#include <string_view>

namespace qb::shell {

struct TrayLabels {
  std::string_view show, stop, pause, feedback, quit;
};

// The row for a two-letter language code; anything else gives English.
const TrayLabels& tray_labels(std::string_view language);
std::string pause_triggers_label(std::string_view language);

}  // namespace qb::shell
