#pragma once
// The tip widgets' data as the tip session publishes it and the local server's widget routes
// read it: the one thing the two share, so neither includes the other.

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "runtime/channels.hpp"

namespace qb {

using WidgetBytes = std::shared_ptr<const std::string>;

// The current widget JSON as bytes, the count of open widget sockets and the refresher's
// wake-up. Owned by the tip session; the server subscribes, counts its sockets and wakes.
class WidgetFeed {
 public:
  WidgetFeed() : data_(std::make_shared<const std::string>("{}")) {}

  // The tip session's side: replaces the data when it differs from the current bytes.
  void publish(std::string bytes);
  // The refresher waits here; one wake-up is kept while nobody waits.
  rt::Notify& refresh_wakeup() { return wakeup_; }
  std::size_t socket_count() const { return sockets_.load(); }

  // The server's side. A subscription counts the current version as seen.
  rt::WatchReceiver<WidgetBytes> subscribe() const { return data_.subscribe(); }
  WidgetBytes current() const { return data_.borrow(); }
  // Counts one socket in; the first of all wakes the refresher.
  void socket_opened();
  void socket_closed() { sockets_.fetch_sub(1); }
  // Every frame a widget page sends (pongs included) counts here once the socket has noted it,
  // so a test on a manual clock can move time only after the server has seen what came.
  void frame_heard() { frames_.fetch_add(1); }
  std::size_t frames_heard() const { return frames_.load(); }

 private:
  rt::WatchSender<WidgetBytes> data_;
  std::atomic<std::size_t> sockets_{0};
  std::atomic<std::size_t> frames_{0};
  rt::Notify wakeup_;
};

}  // namespace qb
