#pragma once
// The connection to PulseAudio over the threaded main loop, shared by the layer and its
// streams. Every wait on the server has a deadline, so a server that hangs (stopped, swapping)
// holds a caller up for a few seconds, not for good; close() ends every wait at once.

#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "error/error.hpp"

namespace qb::audio {

class Lock {
 public:
  explicit Lock(pa_threaded_mainloop* m) : m_(m) { pa_threaded_mainloop_lock(m_); }
  ~Lock() { pa_threaded_mainloop_unlock(m_); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  pa_threaded_mainloop* m_;
};

class PulseCore : public std::enable_shared_from_this<PulseCore> {
 public:
  using Clock = std::chrono::steady_clock;

  explicit PulseCore(std::chrono::milliseconds answer_limit);
  ~PulseCore();
  PulseCore(const PulseCore&) = delete;
  PulseCore& operator=(const PulseCore&) = delete;

  pa_threaded_mainloop* loop() { return ml_; }

  // A reference of the caller's own to the context: whoever replaces the core's context
  // meanwhile leaves this one readable. Dropped with the lock held.
  using ContextRef = std::shared_ptr<pa_context>;
  // Lock held: a ready context. Any number of threads may ask at once: they wait on the one
  // still connecting, and a new one is made only when there is none or it failed.
  Result<ContextRef> context();
  // Lock held: a connection of the caller's own, ready. Dropping the reference disconnects it,
  // which ends on the server everything made on it, even a stream the server has not finished
  // making (one PipeWire never links): a capture stream given up is gone before the next is made.
  Result<ContextRef> own_context();
  std::string error_text() const;
  // Lock held: whether a context is connected and ready now.
  bool ready() const { return ctx_ && pa_context_get_state(ctx_) == PA_CONTEXT_READY; }
  // Lock held: why a stream on `ctx` ended, from that context's own error (never "OK").
  static std::string ended_text(pa_context* ctx, bool terminated);
  // Why a wait ended without an answer: the deadline passed, or close().
  std::string unanswered() const;
  // Lock held: waits until `done()` holds; false when the deadline passed or the core was closed.
  bool wait_until(const std::function<bool()>& done, Clock::time_point deadline);
  // Lock held: waits for an operation to finish (cancelling it when it does not in time).
  bool wait(pa_operation* op);
  Clock::time_point deadline() const { return Clock::now() + answer_limit_; }

  // Disconnects for good: waits end at once and later calls fail. Takes the lock.
  void close();
  bool closed() const { return closed_; }

  // `changed` runs on the loop's thread (it must not block or take the lock) when a device comes
  // or goes, the server's defaults change, or the connection is lost or made again; until the
  // handle is dropped.
  std::shared_ptr<void> watch(std::function<void()> changed);

 private:
  void notify();
  void drop_context();
  Status connect_anew();
  static void on_context_state(pa_context* c, void* core);
  static void on_event(pa_context*, pa_subscription_event_type_t t, uint32_t, void* core);

  std::chrono::milliseconds answer_limit_;
  pa_threaded_mainloop* ml_ = nullptr;
  pa_context* ctx_ = nullptr;
  std::atomic<bool> closed_ = false;  // written with the lock held, read anywhere
  bool was_ready_ = false;            // lock held: a context was ready before, so a new one is a return
  int connect_waiters_ = 0;           // lock held: callers waiting for `ctx_` to connect
  std::mutex watchers_mu_;
  std::list<std::function<void()>> watchers_;
};

}  // namespace qb::audio
