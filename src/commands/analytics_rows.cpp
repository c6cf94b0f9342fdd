// The page's own usage events: only the five the pages may record pass to the recorder.
#include <algorithm>
#include <array>

#include "analytics/signals.hpp"
#include "commands/table.hpp"

namespace qb::commands {

std::vector<CommandRow> analytics_commands() {
  return {
      {"analytics_track",
       Runs::caller,
       Needs::none,
       {{"kind", Form::text}, {"payload", Form::any}},
       [](Call& c) {
         static constexpr std::array<std::string_view, 5> kPageEvents = {
             "view.opened", "onboarding.step", "onboarding.source", "onboarding.finished", "update.required.viewed"};
         const auto& kind = c.args.text(0);
         if (std::find(kPageEvents.begin(), kPageEvents.end(), kind) != kPageEvents.end())
           analytics::analytics_record(kind, c.args.any(1));
         return null_answer();
       }},
  };
}

}  // namespace qb::commands
