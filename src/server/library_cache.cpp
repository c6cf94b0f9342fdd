#include "server/library_cache.hpp"

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/runtime.hpp"
#include "server/json_out.hpp"
#include "server/signal.hpp"

namespace qb::server {

namespace {

std::string items_body(const std::vector<LibraryCard>& cards) {
  std::string out = "[";
  for (std::size_t i = 0; i < cards.size(); ++i) {
    const auto& c = cards[i];
    if (i) out.push_back(',');
    json::Object o(out);
    o.key("id").str(c.id).key("name").str(c.name).key("emoji").str(c.emoji).key("color").str(c.color).key("tags");
    out.push_back('[');
    for (std::size_t t = 0; t < c.tags.size(); ++t) {
      if (t) out.push_back(',');
      json::append_string(out, c.tags[t]);
    }
    out.push_back(']');
    o.key("hasSound").boolean(c.has_sound).key("hasVisual").boolean(c.has_visual);
    o.close();
  }
  out.push_back(']');
  return out;
}

using Made = Result<std::shared_ptr<const LibrarySnapshot>>;

// A list made for `made_for` answers a request that read `asked`: the same version, or a later
// one (a list made after the request read the library is as fresh as it asked for).
bool answers(const std::optional<std::uint64_t>& made_for, const std::optional<std::uint64_t>& asked) {
  return made_for == asked || (made_for && asked && *made_for >= *asked);
}

}  // namespace

// One list being made, or to be made once the one before it is done.
struct LibraryCache::Build {
  std::optional<std::uint64_t> version;  // the library's version when it was asked for
  std::optional<Made> result;
  std::vector<std::shared_ptr<Signal>> waiters;
};

// Shared with the pool job, which may finish after the instance that asked is gone.
struct LibraryCache::Shared {
  std::mutex mu;  // held for a moment, never across the making
  std::shared_ptr<const LibrarySnapshot> kept;
  std::shared_ptr<Build> running;
  std::shared_ptr<Build> next;  // asked for while `running` is made for an older version
};

LibraryCache::LibraryCache() : shared_(std::make_shared<Shared>()) {}

std::shared_ptr<const LibrarySnapshot> LibraryCache::kept(ServerServices& services) {
  auto version = services.library_version();
  if (!version) return nullptr;
  std::lock_guard g(shared_->mu);
  if (shared_->kept && shared_->kept->version == version) return shared_->kept;
  return nullptr;
}

boost::asio::awaitable<Made> LibraryCache::get(std::shared_ptr<ServerServices> services, rt::Runtime& runtime) {
  const auto version = services->library_version();
  if (before_join) before_join();
  auto wake = std::make_shared<Signal>(co_await boost::asio::this_coro::executor);
  std::shared_ptr<Build> build;
  std::shared_ptr<const LibrarySnapshot> ready;
  bool start = false;
  {
    // The kept list is looked at under the same lock as the build: one that ends between a look
    // and the join has already published its list, and nothing is made again for this version.
    std::lock_guard g(shared_->mu);
    if (version && shared_->kept && answers(shared_->kept->version, version)) {
      ready = shared_->kept;
    } else if (shared_->running && answers(shared_->running->version, version)) {
      build = shared_->running;
    } else if (shared_->running) {
      if (!shared_->next) shared_->next = std::make_shared<Build>();
      build = shared_->next;
    } else {
      build = shared_->running = std::make_shared<Build>();
      build->version = version;
      start = true;
    }
    if (build) build->waiters.push_back(wake);
  }
  if (ready) co_return ready;
  if (start) launch(shared_, services, runtime, build);
  for (;;) {
    {
      std::lock_guard g(shared_->mu);
      if (build->result) co_return *build->result;
    }
    co_await wake->wait();
  }
}

void LibraryCache::launch(std::shared_ptr<Shared> shared, std::shared_ptr<ServerServices> services,
                          rt::Runtime& runtime, std::shared_ptr<Build> build) {
  runtime.spawn_blocking([shared, services, &runtime, build] {
    Made made = fail("making the card list failed");
    try {
      auto snap = std::make_shared<LibrarySnapshot>();
      snap->version = services->library_version();  // before the copy: a later change makes it stale
      snap->items_body = items_body(services->library());
      made = std::shared_ptr<const LibrarySnapshot>(std::move(snap));
    } catch (const std::exception& e) {
      made = fail(std::string("making the card list failed: ") + e.what());
    }
    std::vector<std::shared_ptr<Signal>> waiters;
    std::shared_ptr<Build> next;
    {
      std::lock_guard g(shared->mu);
      if (made && (*made)->version && (!shared->kept || *shared->kept->version < *(*made)->version))
        shared->kept = *made;
      build->result = std::move(made);
      waiters = std::move(build->waiters);
      next = shared->running = std::move(shared->next);
      shared->next = nullptr;
      if (next) next->version = services->library_version();
    }
    for (auto& w : waiters) w->notify();
    if (next) launch(std::move(shared), std::move(services), runtime, std::move(next));
  });
}

}  // namespace qb::server
