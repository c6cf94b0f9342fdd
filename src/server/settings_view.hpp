/*
 * A source hands out views, each with its own receiver, mapping function and cached config. Within
 * a view, shared() and current() go through the cache under the mutex, while take() maps the
 * record afresh and leaves the cache alone.
 */
#pragma once
// Adapts a watch channel of any settings record to the server's `SettingsSource`, mapping each
// saved value to a `ServerConfig` once per version.

#include <functional>
#include <memory>
#include <mutex>

#include "runtime/channels.hpp"
#include "server/ports.hpp"

namespace qb::server {

template <class S>
class WatchSettingsView final : public SettingsView {
 public:
  using Map = std::function<ServerConfig(const S&)>;
  WatchSettingsView(rt::WatchReceiver<S> rx, Map map) : rx_(std::move(rx)), map_(std::move(map)) {}

  ServerConfig current() override { return *shared(); }
  // The version is read before the record is borrowed. If version 5 is saved in between, its
  // record is cached under 4, so the next call sees a mismatch and maps again; the other order
  // could keep an old record under the new version.
  std::shared_ptr<const ServerConfig> shared() override {
    return mapped(rx_.version(), [&] { return rx_.borrow(); });
  }
  ServerConfig take() override {
    std::lock_guard g(mu_);
    S value = rx_.borrow_and_mark();
    return map_(value);
  }
  bool has_changed() override { return rx_.has_changed(); }
  bool closed() override { return rx_.is_closed(); }
  void set_waker(rt::Waker waker) override { rx_.set_waker(std::move(waker)); }

 private:
  // Per-request reads map the record only when its version moved.
  template <class Borrow>
  std::shared_ptr<const ServerConfig> mapped(std::uint64_t version, Borrow borrow) {
    std::lock_guard g(mu_);
    // The null check covers the first call, when version 0 would equal the initial
    // `cached_version_`.
    if (!cached_ || version != cached_version_) {
      cached_ = std::make_shared<const ServerConfig>(map_(borrow()));
      cached_version_ = version;
    }
    return cached_;
  }

  std::mutex mu_;
  rt::WatchReceiver<S> rx_;
  Map map_;
  std::shared_ptr<const ServerConfig> cached_;
  std::uint64_t cached_version_ = 0;
};

template <class S>
class WatchSettingsSource final : public SettingsSource {
 public:
  using Map = typename WatchSettingsView<S>::Map;
  WatchSettingsSource(const rt::WatchSender<S>& tx, Map map) : tx_(tx), map_(std::move(map)) {}
  std::unique_ptr<SettingsView> subscribe() override {
    return std::make_unique<WatchSettingsView<S>>(tx_.subscribe(), map_);
  }

 private:
  // Held by reference, so the sender must outlive this source.
  const rt::WatchSender<S>& tx_;
  Map map_;
};

}  // namespace qb::server
