#include "widget_feed/widget_feed.hpp"

namespace qb {

void WidgetFeed::publish(std::string bytes) {
  if (*data_.borrow() == bytes) return;
  data_.send(std::make_shared<const std::string>(std::move(bytes)));
}

void WidgetFeed::socket_opened() {
  // Only the socket that finds none open wakes the refresher, so several at once wake it once.
  if (sockets_.fetch_add(1) == 0) wakeup_.notify_one();
}

}  // namespace qb
