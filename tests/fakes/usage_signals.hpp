#pragma once
// A usage-signal recorder that keeps what it was offered, for tests: signals are kept only
// while switched on, as the real recorder drops them when off.

#include <mutex>
#include <string>
#include <vector>

#include "analytics/signals.hpp"
#include "json/write.hpp"

namespace qb::analytics {

class RecordingUsageSignals final : public UsageSignals {
 public:
  void record(std::string_view event, json::Value properties) override {
    std::lock_guard g(mu_);
    if (!enabled_) return;
    signals_.push_back(std::string(event) + " " + json::to_compact(properties));
  }
  void set_enabled(bool on) override {
    std::lock_guard g(mu_);
    enabled_ = on;
    if (!on) signals_.clear();
    switches_.push_back(on);
  }
  void set_onboarded(bool on) override {
    std::lock_guard g(mu_);
    onboarded_ = on;
  }

  // Each signal as "name {compact properties}", in order.
  std::vector<std::string> signals() const {
    std::lock_guard g(mu_);
    return signals_;
  }
  std::vector<bool> switches() const {
    std::lock_guard g(mu_);
    return switches_;
  }
  bool onboarded() const {
    std::lock_guard g(mu_);
    return onboarded_;
  }
  void clear() {
    std::lock_guard g(mu_);
    signals_.clear();
  }

 private:
  mutable std::mutex mu_;
  bool enabled_ = true;
  bool onboarded_ = false;
  std::vector<std::string> signals_;
  std::vector<bool> switches_;
};

}  // namespace qb::analytics
