#pragma once
// The usage-signal recorder as its callers see it: one process-wide port that the analytics
// recorder (analytics.hpp) installs at setup. Until one is installed every call does nothing,
// as the recorder does before it is set up. Kept apart from the recorder so that recording a
// signal needs nothing of its queue or its sending.

#include <memory>
#include <string_view>

#include "json/value.hpp"

namespace qb::analytics {

class UsageSignals {
 public:
  virtual ~UsageSignals() = default;
  // Queues one signal; `properties` is a JSON object. The recorder decides whether it is sent.
  virtual void record(std::string_view event, json::Value properties) = 0;
  // Switching off also drops the queued signals.
  virtual void set_enabled(bool on) = 0;
  virtual void set_onboarded(bool on) = 0;
};

// Installs (or, with null, removes) the process-wide recorder.
void install_usage_signals(std::shared_ptr<UsageSignals> recorder);
std::shared_ptr<UsageSignals> usage_signals();

void analytics_record(std::string_view event, json::Value properties);
void analytics_set_enabled(bool on);
// Does nothing while no recorder is set up.
void set_onboarded(bool on);

}  // namespace qb::analytics
