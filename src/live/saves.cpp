/*
 * Queues file writes and removals for one background writer. save stores the newest content per
 * path and starts drain when none is running; drain empties the queue, and flush waits for that.
 */
#include "live/saves.hpp"

#include "log/log.hpp"
#include "store/data/files.hpp"

namespace qb::live {

void FileSaves::save(std::filesystem::path path, std::optional<std::string> bytes, std::string failure) {
  Save next{std::move(bytes), std::move(failure)};
  if (!spawn_) return write(path, next);
  {
    std::lock_guard g(mu_);
    auto [it, fresh] = waiting_.insert_or_assign(path, std::move(next));
    // A path already waiting keeps its place and is not listed twice.
    if (fresh) order_.push_back(std::move(path));
    if (running_) return;
    running_ = true;
  }
  spawn_([self = shared_from_this()] { self->drain(); });
}

void FileSaves::flush() {
  std::unique_lock l(mu_);
  done_.wait(l, [&] { return !running_; });
}

void FileSaves::drain() {
  std::unique_lock l(mu_);
  while (!order_.empty()) {
    std::filesystem::path path = std::move(order_.front());
    order_.pop_front();
    auto node = waiting_.extract(path);
    // Unlocked during the write, so save never waits for the disk; a save of the same path now
    // queues afresh.
    l.unlock();
    write(path, node.mapped());
    l.lock();
  }
  running_ = false;
  done_.notify_all();
}

void FileSaves::write(const std::filesystem::path& path, const Save& save) {
  if (!save.bytes) {
    (void)store::remove_file_if_present(path);
    return;
  }
  if (auto w = store::write_file_atomic(path, *save.bytes); !w)
    log::warn("live", "live: {}: {}", save.failure, w.error().display());
}

}  // namespace qb::live
