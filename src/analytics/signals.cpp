/*
 * Keeps the process-wide recorder behind a mutex and forwards each call through a copy of its
 * pointer, so the lock is not held while the recorder runs.
 */
#include "analytics/signals.hpp"

#include <mutex>

namespace qb::analytics {

namespace {
std::mutex g_mu;
std::shared_ptr<UsageSignals> g_recorder;
}  // namespace

void install_usage_signals(std::shared_ptr<UsageSignals> recorder) {
  std::lock_guard g(g_mu);
  g_recorder = std::move(recorder);
}

std::shared_ptr<UsageSignals> usage_signals() {
  // The returned copy keeps the recorder alive through a call that overlaps its replacement.
  std::lock_guard g(g_mu);
  return g_recorder;
}

void analytics_record(std::string_view event, json::Value properties) {
  if (auto r = usage_signals()) r->record(event, std::move(properties));
}
void analytics_set_enabled(bool on) {
  if (auto r = usage_signals()) r->set_enabled(on);
}
void set_onboarded(bool on) {
  if (auto r = usage_signals()) r->set_onboarded(on);
}

}  // namespace qb::analytics
