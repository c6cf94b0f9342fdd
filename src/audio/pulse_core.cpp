/*
 * Runs a PulseAudio main loop on its own thread and keeps one shared context on it, made on demand
 * and replaced once it has failed. Callers hold the loop lock and block in wait_until(), which
 * lets go of the lock while it sleeps; state callbacks on the loop's thread signal it to look
 * again. Because shared state may change during such a sleep, callers keep their own context
 * references and compare them with the shared one afterwards. Device and connection changes go the
 * other way, from the callbacks through notify() to the registered watchers.
 */
#include "audio/pulse_core.hpp"

#include <sys/time.h>

namespace qb::audio {

// A loop that could not start leaves ml_ null, which context() and own_context() turn into an
// error.
PulseCore::PulseCore(std::chrono::milliseconds answer_limit) : answer_limit_(answer_limit) {
  ml_ = pa_threaded_mainloop_new();
  if (ml_ && pa_threaded_mainloop_start(ml_) != 0) {
    pa_threaded_mainloop_free(ml_);
    ml_ = nullptr;
  }
}

// The loop is stopped first, without the lock, as its thread may need the lock to finish. After
// that no callback can run, so the context is dropped unlocked.
PulseCore::~PulseCore() {
  if (!ml_) return;
  pa_threaded_mainloop_stop(ml_);
  drop_context();
  pa_threaded_mainloop_free(ml_);
}

// Callbacks are cleared before disconnecting, because the disconnect itself changes the state and
// would call on_context_state(). Callers holding a ContextRef can still read the old context.
void PulseCore::drop_context() {
  if (!ctx_) return;
  pa_context_set_state_callback(ctx_, nullptr, nullptr);
  pa_context_set_subscribe_callback(ctx_, nullptr, nullptr);
  pa_context_disconnect(ctx_);
  pa_context_unref(ctx_);
  ctx_ = nullptr;
}

Status PulseCore::connect_anew() {
  drop_context();
  ctx_ = pa_context_new(pa_threaded_mainloop_get_api(ml_), "Quibbet");
  if (!ctx_) return fail("cannot create a PulseAudio context");
  pa_context_set_state_callback(ctx_, &PulseCore::on_context_state, this);
  if (pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return fail(error_text());
  return {};
}

Result<PulseCore::ContextRef> PulseCore::context() {
  if (!ml_) return fail("PulseAudio main loop could not start");
  // One deadline covers every round of the loop, so a context replaced meanwhile does not lengthen
  // the wait.
  auto until = deadline();
  auto held = [](pa_context* c) { return ContextRef(pa_context_ref(c), &pa_context_unref); };
  for (;;) {
    if (closed_) return fail(unanswered());
    // Only a context that can no longer connect is replaced: another caller may be waiting on
    // one that is still on its way.
    if (!ctx_ || !PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx_)))
      if (auto made = connect_anew(); !made) return fail(made.error());
    // The wait below releases the lock, and another thread may then drop ctx_. This reference
    // keeps the context readable, and keeps its address from being reused, which the pointer
    // comparisons below rely on.
    ContextRef ctx = held(ctx_);
    if (pa_context_get_state(ctx.get()) == PA_CONTEXT_READY) return ctx;
    auto settled = [c = ctx.get()] {
      auto st = pa_context_get_state(c);
      return st == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(st);
    };
    ++connect_waiters_;
    bool answered = wait_until(settled, until);
    --connect_waiters_;
    if (!answered) {
      // The last one waiting on a server that did not answer lets the next caller try afresh.
      if (!closed_ && ctx_ == ctx.get() && connect_waiters_ == 0) drop_context();
      return fail(unanswered());
    }
    if (ctx_ != ctx.get()) continue;  // replaced meanwhile: the one there now counts
    if (pa_context_get_state(ctx.get()) != PA_CONTEXT_READY) return fail(error_text());
    return ctx;
  }
}

// was_ready_ stays set after the first connection, so that one brings no notification, while each
// later return or loss seen here does.
void PulseCore::on_context_state(pa_context* c, void* core) {
  auto* self = static_cast<PulseCore*>(core);
  pa_threaded_mainloop_signal(self->ml_, 0);
  auto st = pa_context_get_state(c);
  if (st == PA_CONTEXT_READY) {
    // Devices coming and going, and the defaults changing; a description's change is left to
    // the watcher's regular listing, since a sink's change events come at every volume step.
    pa_context_set_subscribe_callback(c, &PulseCore::on_event, self);
    auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                                    PA_SUBSCRIPTION_MASK_SERVER);
    if (auto* op = pa_context_subscribe(c, mask, nullptr, nullptr)) pa_operation_unref(op);
    if (self->was_ready_) self->notify();  // the server is back: whoever lists devices lists them now
    self->was_ready_ = true;
  }
  if ((st == PA_CONTEXT_FAILED || st == PA_CONTEXT_TERMINATED) && self->was_ready_) self->notify();
}

// Devices count only when they appear or vanish; a server event of any kind counts, as it may
// carry new defaults.
void PulseCore::on_event(pa_context*, pa_subscription_event_type_t t, uint32_t, void* core) {
  auto facility = t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  auto kind = t & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
  bool device = facility == PA_SUBSCRIPTION_EVENT_SINK || facility == PA_SUBSCRIPTION_EVENT_SOURCE;
  if ((device && kind != PA_SUBSCRIPTION_EVENT_CHANGE) || facility == PA_SUBSCRIPTION_EVENT_SERVER)
    static_cast<PulseCore*>(core)->notify();
}

std::string PulseCore::unanswered() const {
  return closed_ ? "PulseAudio: the connection is closed" : "PulseAudio: the sound server did not answer";
}

Result<PulseCore::ContextRef> PulseCore::own_context() {
  if (!ml_) return fail("PulseAudio main loop could not start");
  if (closed_) return fail(unanswered());
  pa_context* c = pa_context_new(pa_threaded_mainloop_get_api(ml_), "Quibbet");
  if (!c) return fail("cannot create a PulseAudio context");
  // Owned from here on, so each early return below also disconnects and frees the context. The
  // shared ctx_ and its waiter count are not touched.
  ContextRef ref(c, [](pa_context* ctx) {
    pa_context_set_state_callback(ctx, nullptr, nullptr);
    pa_context_disconnect(ctx);
    pa_context_unref(ctx);
  });
  pa_context_set_state_callback(
      c, [](pa_context*, void* ml) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(ml), 0); }, ml_);
  auto failed = [c] { return std::string("PulseAudio: ") + pa_strerror(pa_context_errno(c)); };
  if (pa_context_connect(c, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return fail(failed());
  auto settled = [c] {
    auto st = pa_context_get_state(c);
    return st == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(st);
  };
  if (!wait_until(settled, deadline())) return fail(unanswered());
  if (pa_context_get_state(c) != PA_CONTEXT_READY) return fail(failed());
  return ref;
}

std::string PulseCore::error_text() const {
  return std::string("PulseAudio: ") + pa_strerror(ctx_ ? pa_context_errno(ctx_) : PA_ERR_CONNECTIONREFUSED);
}

// The most specific reason comes first: the context's error code, then a context that ended
// without one, and last the stream's own state.
std::string PulseCore::ended_text(pa_context* ctx, bool terminated) {
  if (int e = ctx ? pa_context_errno(ctx) : PA_ERR_CONNECTIONREFUSED; e != PA_OK)
    return std::string("PulseAudio: ") + pa_strerror(e);
  if (ctx && !PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx)))
    return "PulseAudio: the connection to the sound server ended";
  return terminated ? "PulseAudio: the sound server ended the stream" : "PulseAudio: the sound server gave no reason";
}

// done() is tested before the deadline and closed_, so a condition already met succeeds even when
// late. A signal wakes every waiter on the loop, whoever it was meant for, hence the retest each
// round with a new timer for the time left.
bool PulseCore::wait_until(const std::function<bool()>& done, Clock::time_point deadline) {
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(ml_);
  while (!done()) {
    auto left = deadline - Clock::now();
    if (closed_ || left <= Clock::duration::zero()) return false;
    // A timer on the loop wakes this wait at the deadline, should the server send nothing.
    timeval tv;
    pa_gettimeofday(&tv);
    pa_timeval_add(&tv, static_cast<pa_usec_t>(std::chrono::duration_cast<std::chrono::microseconds>(left).count()));
    pa_time_event* timer = api->time_new(
        api, &tv,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* ml) {
          pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(ml), 0);
        },
        ml_);
    pa_threaded_mainloop_wait(ml_);
    if (timer) api->time_free(timer);
  }
  return true;
}

// Takes over the caller's reference to `op`; null counts as no answer. True means only that the
// operation no longer runs: one cancelled by a lost connection ends that way too, so callers check
// the state afterwards. Cancelling on timeout keeps the callback from later writing to data on the
// caller's stack.
bool PulseCore::wait(pa_operation* op) {
  if (!op) return false;
  bool done = wait_until([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, deadline());
  if (!done) pa_operation_cancel(op);
  pa_operation_unref(op);
  return done;
}

void PulseCore::close() {
  if (!ml_) return;
  Lock l(ml_);
  // Set before the signal below, so that woken waiters see it and give up, and context() does not
  // replace the disconnected context.
  closed_ = true;
  // Disconnected but kept, for error_text(); every caller holds its own reference besides.
  if (ctx_) {
    pa_context_set_state_callback(ctx_, nullptr, nullptr);
    pa_context_set_subscribe_callback(ctx_, nullptr, nullptr);
    pa_context_disconnect(ctx_);
  }
  pa_threaded_mainloop_signal(ml_, 0);
}

// The handle keeps the core alive and removes its own entry when dropped; list iterators stay
// valid while other watchers come and go.
std::shared_ptr<void> PulseCore::watch(std::function<void()> changed) {
  struct Watch {
    std::shared_ptr<PulseCore> core;
    std::list<std::function<void()>>::iterator at;
    ~Watch() {
      std::lock_guard g(core->watchers_mu_);
      core->watchers_.erase(at);
    }
  };
  std::lock_guard g(watchers_mu_);
  return std::shared_ptr<Watch>(new Watch{shared_from_this(), watchers_.insert(watchers_.end(), std::move(changed))});
}

// Watchers run under watchers_mu_, so once a handle is gone its callback is not running. For the
// same reason a callback must neither call watch() nor drop a handle, which would lock the mutex
// again.
void PulseCore::notify() {
  std::lock_guard g(watchers_mu_);
  for (auto& w : watchers_) w();
}

}  // namespace qb::audio
