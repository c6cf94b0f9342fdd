#pragma once
// Channels between threads and tasks. All are safe to use from any thread; blocking waits take a
// real-time limit. For async use, a receiver accepts a waker that is called (outside the
// channel's lock) whenever something may have arrived; the waker should post work, not block.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "error/error.hpp"

namespace qb::rt {

using Waker = std::function<void()>;

namespace detail {
// The wakers of a channel's receivers, each under the id its receiver keeps; guarded by the
// channel's mutex.
class WakerList {
 public:
  // Replaces the waker under `id` (0: the receiver has none yet); returns the new id.
  std::uint64_t set(std::uint64_t id, Waker w) {
    remove(id);
    list_.emplace_back(++next_id_, std::move(w));
    return next_id_;
  }
  void remove(std::uint64_t id) {
    if (id) std::erase_if(list_, [&](auto& p) { return p.first == id; });
  }
  // Releases `lk`, then wakes the blocked receivers and calls every waker outside the lock.
  void wake_all(std::unique_lock<std::mutex>& lk, std::condition_variable& cv) const {
    auto ws = list_;
    lk.unlock();
    cv.notify_all();
    for (auto& [id, w] : ws)
      if (w) w();
  }

 private:
  std::uint64_t next_id_ = 0;
  std::vector<std::pair<std::uint64_t, Waker>> list_;
};
}  // namespace detail

// ---------------------------------------------------------------- broadcast
// Fixed capacity; every receiver sees each message; a receiver that falls behind skips to the
// oldest kept message and is told how many it missed.

struct Lagged {
  std::uint64_t missed;
};
struct Empty {};
struct Closed {};

template <class T>
using BroadcastRecv = std::variant<T, Lagged, Empty, Closed>;

namespace detail {
template <class T>
struct BroadcastState {
  explicit BroadcastState(std::size_t cap) : capacity(cap) {}
  std::mutex mu;
  std::condition_variable cv;
  std::size_t capacity;
  std::deque<T> ring;           // the newest `capacity` messages
  std::uint64_t first_seq = 0;  // sequence number of ring.front()
  std::uint64_t next_seq = 0;   // sequence number the next send gets
  std::size_t senders = 0;
  std::size_t receivers = 0;
  WakerList wakers;

  void wake_all(std::unique_lock<std::mutex>& lk) { wakers.wake_all(lk, cv); }
};
}  // namespace detail

template <class T>
class BroadcastReceiver;

template <class T>
class BroadcastSender {
 public:
  explicit BroadcastSender(std::size_t capacity) : s_(std::make_shared<detail::BroadcastState<T>>(capacity)) {
    s_->senders = 1;
  }
  BroadcastSender(const BroadcastSender& o) : s_(o.s_) {
    std::lock_guard g(s_->mu);
    ++s_->senders;
  }
  BroadcastSender(BroadcastSender&& o) noexcept : s_(std::move(o.s_)) {}
  BroadcastSender& operator=(BroadcastSender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~BroadcastSender() {
    if (!s_) return;
    std::unique_lock lk(s_->mu);
    if (--s_->senders == 0) s_->wake_all(lk);
  }

  // Number of receivers the message reached; fails when nobody listens.
  Result<std::size_t> send(T value) {
    std::unique_lock lk(s_->mu);
    if (s_->receivers == 0) return fail("channel closed");
    s_->ring.push_back(std::move(value));
    ++s_->next_seq;
    if (s_->ring.size() > s_->capacity) {
      s_->ring.pop_front();
      ++s_->first_seq;
    }
    std::size_t n = s_->receivers;
    s_->wake_all(lk);
    return n;
  }

  std::size_t receiver_count() const {
    std::lock_guard g(s_->mu);
    return s_->receivers;
  }

  BroadcastReceiver<T> subscribe() const { return BroadcastReceiver<T>(s_); }

 private:
  std::shared_ptr<detail::BroadcastState<T>> s_;
};

template <class T>
class BroadcastReceiver {
 public:
  explicit BroadcastReceiver(std::shared_ptr<detail::BroadcastState<T>> s) : s_(std::move(s)) {
    std::lock_guard g(s_->mu);
    ++s_->receivers;
    next_ = s_->next_seq;  // a new receiver sees only what is sent after it subscribed
  }
  BroadcastReceiver(BroadcastReceiver&& o) noexcept : s_(std::move(o.s_)), next_(o.next_), waker_id_(o.waker_id_) {
    o.waker_id_ = 0;
  }
  BroadcastReceiver(const BroadcastReceiver&) = delete;
  BroadcastReceiver& operator=(BroadcastReceiver&& o) noexcept {
    BroadcastReceiver old(std::move(*this));
    s_ = std::move(o.s_);
    next_ = o.next_;
    waker_id_ = o.waker_id_;
    o.waker_id_ = 0;
    return *this;
  }
  ~BroadcastReceiver() {
    if (!s_) return;
    std::lock_guard g(s_->mu);
    --s_->receivers;
    s_->wakers.remove(waker_id_);
  }

  BroadcastRecv<T> try_recv() {
    std::lock_guard g(s_->mu);
    return take_locked();
  }

  // Waits up to `limit` for a message; Empty means the limit passed.
  BroadcastRecv<T> recv(std::chrono::milliseconds limit = std::chrono::hours(24)) {
    std::unique_lock lk(s_->mu);
    s_->cv.wait_for(lk, limit, [&] { return next_ != s_->next_seq || s_->senders == 0; });
    return take_locked();
  }

  void set_waker(Waker w) {
    std::lock_guard g(s_->mu);
    waker_id_ = s_->wakers.set(waker_id_, std::move(w));
  }

 private:
  BroadcastRecv<T> take_locked() {
    if (next_ < s_->first_seq) {
      std::uint64_t missed = s_->first_seq - next_;
      next_ = s_->first_seq;
      return Lagged{missed};
    }
    if (next_ == s_->next_seq) {
      if (s_->senders == 0) return Closed{};
      return Empty{};
    }
    T v = s_->ring[static_cast<std::size_t>(next_ - s_->first_seq)];
    ++next_;
    return v;
  }

  std::shared_ptr<detail::BroadcastState<T>> s_;
  std::uint64_t next_ = 0;
  std::uint64_t waker_id_ = 0;
};

// ---------------------------------------------------------------- watch
// The current value plus a version that advances on every send; several sends before a wait
// are seen as one change. Closes when the sender goes.

namespace detail {
template <class T>
struct WatchState {
  std::mutex mu;
  std::condition_variable cv;
  T value;
  std::uint64_t version = 0;
  bool closed = false;
  WakerList wakers;
  void wake_all(std::unique_lock<std::mutex>& lk) { wakers.wake_all(lk, cv); }
};
}  // namespace detail

template <class T>
class WatchReceiver;

template <class T>
class WatchSender {
 public:
  explicit WatchSender(T initial) : s_(std::make_shared<detail::WatchState<T>>()) { s_->value = std::move(initial); }
  WatchSender(WatchSender&&) noexcept = default;
  WatchSender(const WatchSender&) = delete;
  WatchSender& operator=(WatchSender&& o) noexcept {
    WatchSender old(std::move(*this));
    s_ = std::move(o.s_);
    return *this;
  }
  ~WatchSender() {
    if (!s_) return;
    std::unique_lock lk(s_->mu);
    s_->closed = true;
    s_->wake_all(lk);
  }

  // Never blocks; stores the value and advances the version even with no receiver.
  void send(T value) {
    std::unique_lock lk(s_->mu);
    s_->value = std::move(value);
    ++s_->version;
    s_->wake_all(lk);
  }

  T borrow() const {
    std::lock_guard g(s_->mu);
    return s_->value;
  }
  std::uint64_t version() const {
    std::lock_guard g(s_->mu);
    return s_->version;
  }

  WatchReceiver<T> subscribe() const { return WatchReceiver<T>(s_); }

 private:
  std::shared_ptr<detail::WatchState<T>> s_;
};

template <class T>
class WatchReceiver {
 public:
  explicit WatchReceiver(std::shared_ptr<detail::WatchState<T>> s) : s_(std::move(s)) {
    std::lock_guard g(s_->mu);
    seen_ = s_->version;
  }
  WatchReceiver(const WatchReceiver& o) : s_(o.s_), seen_(o.seen_) {}
  WatchReceiver(WatchReceiver&& o) noexcept : s_(std::move(o.s_)), seen_(o.seen_), waker_id_(o.waker_id_) {
    o.waker_id_ = 0;
  }
  WatchReceiver& operator=(WatchReceiver&& o) noexcept {
    WatchReceiver old(std::move(*this));
    s_ = std::move(o.s_);
    seen_ = o.seen_;
    waker_id_ = o.waker_id_;
    o.waker_id_ = 0;
    return *this;
  }
  ~WatchReceiver() {
    if (!s_ || !waker_id_) return;
    std::lock_guard g(s_->mu);
    s_->wakers.remove(waker_id_);
  }

  // The current value; does not mark it seen.
  T borrow() const {
    std::lock_guard g(s_->mu);
    return s_->value;
  }
  // The current value, marked seen.
  T borrow_and_mark() {
    std::lock_guard g(s_->mu);
    seen_ = s_->version;
    return s_->value;
  }
  std::uint64_t version() const {
    std::lock_guard g(s_->mu);
    return s_->version;
  }
  bool has_changed() const {
    std::lock_guard g(s_->mu);
    return s_->version != seen_;
  }
  bool is_closed() const {
    std::lock_guard g(s_->mu);
    return s_->closed;
  }

  // Waits until a version newer than the last seen one exists, then marks it seen.
  // Returns false when the limit passed; an error once the sender is gone.
  Result<bool> changed(std::chrono::milliseconds limit = std::chrono::hours(24)) {
    std::unique_lock lk(s_->mu);
    s_->cv.wait_for(lk, limit, [&] { return s_->version != seen_ || s_->closed; });
    if (s_->version != seen_) {
      seen_ = s_->version;
      return true;
    }
    if (s_->closed) return fail("watch sender dropped");
    return false;
  }

  void set_waker(Waker w) {
    std::lock_guard g(s_->mu);
    waker_id_ = s_->wakers.set(waker_id_, std::move(w));
  }

 private:
  std::shared_ptr<detail::WatchState<T>> s_;
  std::uint64_t seen_ = 0;
  std::uint64_t waker_id_ = 0;
};

// ---------------------------------------------------------------- unbounded queue
namespace detail {
template <class T>
struct QueueState {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<T> items;
  std::size_t senders = 0;
  bool receiver_alive = true;
  Waker waker;
  void wake(std::unique_lock<std::mutex>& lk) {
    auto w = waker;
    lk.unlock();
    cv.notify_all();
    if (w) w();
  }
};
}  // namespace detail

template <class T>
class QueueReceiver;

template <class T>
class QueueSender {
 public:
  QueueSender() = default;  // connected to nothing: send fails
  explicit QueueSender(std::shared_ptr<detail::QueueState<T>> s) : s_(std::move(s)) {
    std::lock_guard g(s_->mu);
    ++s_->senders;
  }
  QueueSender(const QueueSender& o) : s_(o.s_) {
    if (!s_) return;
    std::lock_guard g(s_->mu);
    ++s_->senders;
  }
  QueueSender(QueueSender&& o) noexcept : s_(std::move(o.s_)) {}
  QueueSender& operator=(QueueSender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~QueueSender() {
    if (!s_) return;
    std::unique_lock lk(s_->mu);
    if (--s_->senders == 0) s_->wake(lk);
  }
  // Fails once the receiver is gone.
  Status send(T value) {
    if (!s_) return fail("channel closed");
    std::unique_lock lk(s_->mu);
    if (!s_->receiver_alive) return fail("channel closed");
    s_->items.push_back(std::move(value));
    s_->wake(lk);
    return {};
  }

 private:
  std::shared_ptr<detail::QueueState<T>> s_;
};

template <class T>
using QueueRecv = std::variant<T, Empty, Closed>;

template <class T>
class QueueReceiver {
 public:
  explicit QueueReceiver(std::shared_ptr<detail::QueueState<T>> s) : s_(std::move(s)) {}
  QueueReceiver(QueueReceiver&&) noexcept = default;
  QueueReceiver(const QueueReceiver&) = delete;
  QueueReceiver& operator=(QueueReceiver&& o) noexcept {
    QueueReceiver old(std::move(*this));
    s_ = std::move(o.s_);
    return *this;
  }
  ~QueueReceiver() {
    if (!s_) return;
    std::lock_guard g(s_->mu);
    s_->receiver_alive = false;
    s_->waker = nullptr;
  }
  QueueRecv<T> try_recv() {
    std::lock_guard g(s_->mu);
    return take_locked();
  }
  QueueRecv<T> recv(std::chrono::milliseconds limit = std::chrono::hours(24)) {
    std::unique_lock lk(s_->mu);
    s_->cv.wait_for(lk, limit, [&] { return !s_->items.empty() || s_->senders == 0; });
    return take_locked();
  }
  void set_waker(Waker w) {
    std::lock_guard g(s_->mu);
    s_->waker = std::move(w);
  }

 private:
  QueueRecv<T> take_locked() {
    if (!s_->items.empty()) {
      T v = std::move(s_->items.front());
      s_->items.pop_front();
      return v;
    }
    if (s_->senders == 0) return Closed{};
    return Empty{};
  }
  std::shared_ptr<detail::QueueState<T>> s_;
};

template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> unbounded() {
  auto s = std::make_shared<detail::QueueState<T>>();
  return {QueueSender<T>(s), QueueReceiver<T>(s)};
}

// ---------------------------------------------------------------- one-shot
// Dropping the sender without sending reads as "gone".

struct Gone {};
struct TimedOut {};
template <class T>
using OneshotRecv = std::variant<T, Gone, TimedOut>;

namespace detail {
template <class T>
struct OneshotState {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<T> value;
  bool sender_gone = false;
  bool receiver_gone = false;
  Waker waker;
};
}  // namespace detail

template <class T>
class OneshotSender {
 public:
  OneshotSender() = default;  // already used up: send fails
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> s) : s_(std::move(s)) {}
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender(const OneshotSender&) = delete;
  OneshotSender& operator=(OneshotSender&& o) noexcept {
    if (this != &o) {
      finish();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  ~OneshotSender() { finish(); }
  // Fails when the receiver is gone; a second send fails too.
  Status send(T value) {
    if (!s_) return fail("already sent");
    {
      std::lock_guard g(s_->mu);
      if (s_->receiver_gone) return fail("receiver dropped");
      s_->value = std::move(value);
    }
    finish();
    return {};
  }
  bool receiver_alive() const {
    if (!s_) return false;
    std::lock_guard g(s_->mu);
    return !s_->receiver_gone;
  }

 private:
  void finish() {
    if (!s_) return;
    Waker w;
    {
      std::lock_guard g(s_->mu);
      s_->sender_gone = true;
      w = s_->waker;
    }
    s_->cv.notify_all();
    if (w) w();
    s_.reset();
  }
  std::shared_ptr<detail::OneshotState<T>> s_;
};

template <class T>
class OneshotReceiver {
 public:
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> s) : s_(std::move(s)) {}
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver(const OneshotReceiver&) = delete;
  OneshotReceiver& operator=(OneshotReceiver&& o) noexcept {
    OneshotReceiver old(std::move(*this));
    s_ = std::move(o.s_);
    return *this;
  }
  ~OneshotReceiver() {
    if (!s_) return;
    std::lock_guard g(s_->mu);
    s_->receiver_gone = true;
    s_->waker = nullptr;
  }
  OneshotRecv<T> recv(std::chrono::milliseconds limit = std::chrono::hours(24)) {
    std::unique_lock lk(s_->mu);
    s_->cv.wait_for(lk, limit, [&] { return s_->sender_gone; });
    if (s_->value) {
      T v = std::move(*s_->value);
      s_->value.reset();
      return v;
    }
    if (s_->sender_gone) return Gone{};
    return TimedOut{};
  }
  // Non-blocking: TimedOut means nothing yet.
  OneshotRecv<T> try_recv() { return recv(std::chrono::milliseconds(0)); }
  void set_waker(Waker w) {
    bool ready;
    {
      std::lock_guard g(s_->mu);
      s_->waker = w;
      ready = s_->sender_gone;
    }
    if (ready && w) w();
  }

 private:
  std::shared_ptr<detail::OneshotState<T>> s_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
  auto s = std::make_shared<detail::OneshotState<T>>();
  return {OneshotSender<T>(s), OneshotReceiver<T>(s)};
}

// ---------------------------------------------------------------- notify
// Holds at most one stored permit: two wakes before a wait count as one.

class Notify {
 public:
  void notify_one() {
    Waker w;
    {
      std::lock_guard g(mu_);
      permit_ = true;
      w = waker_;
    }
    cv_.notify_one();
    if (w) w();
  }
  // Consumes the permit; false when the limit passed first.
  bool wait(std::chrono::milliseconds limit = std::chrono::hours(24)) {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, limit, [&] { return permit_; });
    bool had = permit_;
    permit_ = false;
    return had;
  }
  bool try_take() { return wait(std::chrono::milliseconds(0)); }
  void set_waker(Waker w) {
    std::lock_guard g(mu_);
    waker_ = std::move(w);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool permit_ = false;
  Waker waker_;
};

}  // namespace qb::rt
