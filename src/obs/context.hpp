#pragma once
// What the OBS commands and tasks need of the rest of the application, handed in at set-up.

#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "json/value.hpp"
#include "runtime/clock.hpp"

namespace qb::rt {
class Runtime;
}
namespace qb::store {
class Store;
}
namespace qb::status {
class StatusHub;
}

namespace qb::obs {

using namespace std::chrono_literals;

struct PreviewSlot;

// The time rules, injectable so tests run them in milliseconds.
struct ObsTimings {
  rt::Duration operation = 10s;  // probe, set-up, check, targets, each action run and revert
  // A card's actions not begun this long after they were asked (OBS frozen or slow with runs
  // before them) are dropped and told as failed: the moment they were for has passed.
  rt::Duration action_wait = 3s;
  rt::Duration preview = 5s;          // one preview frame
  rt::Duration refresh_period = 30s;  // between status probes
  rt::Duration watch_retry = 3s;      // after a failed or lost watcher connection
  rt::Duration watch_tick = 2s;       // passing on a pending stream notice, asking the stream status
  rt::Duration watch_answer = 3s;     // a stream status unanswered this long: OBS is frozen
  // A refusal after OBS closed its server ("server stopping", with no quit announced) is asked
  // again this long: OBS 29's own server restart (a password or port changed in its dialog)
  // refuses for 5 s. A kill, a quit or a server switched off is told at once.
  rt::Duration refusal_grace = 7s;
  rt::Duration refusal_poll = 250ms;  // and this often
  rt::Duration preview_idle = 30s;    // closing the kept preview connection
  rt::Duration preview_idle_check = 5s;
  rt::Duration overlay_cache = 5s;  // reuse of the overlay's place in preview frames
};

// The stream watcher's word to the status refresh that its own connection to OBS came or went
// while the status said otherwise: the refresh probes at once instead of at its next period.
// Nudges before the refresh listens are kept, and many collapse into one.
class RefreshNudge {
 public:
  void nudge() {
    std::function<void()> wake;
    {
      std::lock_guard g(mu_);
      pending_ = true;
      wake = wake_;
    }
    if (wake) wake();
  }
  // True once per run of nudges.
  bool take() {
    std::lock_guard g(mu_);
    return std::exchange(pending_, false);
  }
  void on_nudge(std::function<void()> wake) {
    std::lock_guard g(mu_);
    wake_ = std::move(wake);
  }

  // OBS said it is quitting (the watcher heard its exit event): the refusals that follow are
  // that quit, told at once rather than asked again as a server restart would be.
  void obs_exiting() {
    {
      std::lock_guard g(mu_);
      exiting_ = true;
      restarting_ = false;
    }
    nudge();
  }
  bool obs_exited() {
    std::lock_guard g(mu_);
    return exiting_;
  }
  // OBS closed the watcher's connection as its server stops (close 1001) without announcing a
  // quit: its dialog restarting the server. Only then are the refusals that follow waited out;
  // a connection that just ends is OBS killed or crashed.
  void obs_server_stopping() {
    {
      std::lock_guard g(mu_);
      if (!exiting_) restarting_ = true;
    }
  }
  bool obs_restarting() {
    std::lock_guard g(mu_);
    return restarting_;
  }
  // The watcher's connection identified again. Not a probe's answer: OBS still answers for a
  // moment while it shuts down.
  void obs_back() {
    std::lock_guard g(mu_);
    exiting_ = false;
    restarting_ = false;
    linked_ = true;
  }
  // The watcher's connection ended (after obs_server_stopping, when OBS said so).
  void obs_lost() {
    std::lock_guard g(mu_);
    linked_ = false;
  }
  // Whether the watcher holds a connection to OBS now.
  bool obs_linked() {
    std::lock_guard g(mu_);
    return linked_;
  }

 private:
  std::mutex mu_;
  bool pending_ = false;
  bool exiting_ = false;
  bool restarting_ = false;
  bool linked_ = false;
  std::function<void()> wake_;
};

struct ObsContext {
  rt::Runtime* runtime = nullptr;
  std::shared_ptr<store::Store> store;
  std::shared_ptr<status::StatusHub> status;
  // Usage signal; `properties` is a JSON object. None: nothing is recorded.
  std::function<void(std::string_view event, json::Value properties)> analytics;
  ObsTimings timings;
  // The kept preview connection, one per process (make_preview_slot).
  std::shared_ptr<PreviewSlot> preview;
  // Shared by the status refresh and the stream watcher; none: the refresh keeps its period.
  std::shared_ptr<RefreshNudge> refresh_nudge;
};

}  // namespace qb::obs
