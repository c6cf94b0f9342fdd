#pragma once
// Runs a job that outside events ask for at most one at a time: asks that come while a run is
// going are merged into one more run after it, so a flood of asks costs two runs, not one each.
//
//   if (runs.ask()) spawn([&] { do { job(); } while (runs.again()); });

#include <mutex>

namespace qb::rt {

class MergedRuns {
 public:
  // True when nothing was running: the caller starts the run loop.
  bool ask() {
    std::lock_guard g(mu_);
    if (running_) {
      pending_ = true;
      return false;
    }
    running_ = true;
    return true;
  }
  // After a run: true when asks came meanwhile (run once more), false when the loop ends.
  bool again() {
    std::lock_guard g(mu_);
    if (pending_) {
      pending_ = false;
      return true;
    }
    running_ = false;
    return false;
  }

 private:
  std::mutex mu_;
  bool running_ = false;
  bool pending_ = false;
};

}  // namespace qb::rt
