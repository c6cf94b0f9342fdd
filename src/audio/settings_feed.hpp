#pragma once
// The part of the saved settings a background component follows, behind a small interface so
// the component does not depend on the settings record: the current value, whether a newer one
// is unseen, whether the settings sender is gone, and a waker for changes.

#include <functional>
#include <memory>

#include "runtime/channels.hpp"

namespace qb::audio {

template <class T>
class SettingsFeed {
 public:
  virtual ~SettingsFeed() = default;
  virtual T current() = 0;
  // The current value, marked seen.
  virtual T take() = 0;
  virtual bool changed() = 0;
  virtual bool closed() = 0;
  // Called (from any thread) whenever the value may have changed or the sender went.
  virtual void set_waker(rt::Waker w) = 0;
};

// Follows a watch channel of the whole settings record through `project`.
template <class S, class T>
std::unique_ptr<SettingsFeed<T>> feed_from_watch(rt::WatchReceiver<S> rx, std::function<T(const S&)> project) {
  class Feed final : public SettingsFeed<T> {
   public:
    Feed(rt::WatchReceiver<S> rx, std::function<T(const S&)> p) : rx_(std::move(rx)), project_(std::move(p)) {}
    T current() override { return project_(rx_.borrow()); }
    T take() override { return project_(rx_.borrow_and_mark()); }
    bool changed() override { return rx_.has_changed(); }
    bool closed() override { return rx_.is_closed(); }
    void set_waker(rt::Waker w) override { rx_.set_waker(std::move(w)); }

   private:
    rt::WatchReceiver<S> rx_;
    std::function<T(const S&)> project_;
  };
  return std::make_unique<Feed>(std::move(rx), std::move(project));
}

}  // namespace qb::audio
