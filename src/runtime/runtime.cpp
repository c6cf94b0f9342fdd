#include "runtime/runtime.hpp"

#include <pthread.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <thread>
#include <vector>

#include "log/log.hpp"
#include "runtime/asio.hpp"

namespace qb::rt {

namespace asio = boost::asio;

namespace {
class AsioTimers final : public Timers {
 public:
  explicit AsioTimers(asio::io_context& io) : io_(io) {}
  TimerHandle after(Duration delay, std::function<void()> fn) override {
    auto t = std::make_shared<asio::steady_timer>(io_, std::chrono::duration_cast<asio::steady_timer::duration>(delay));
    t->async_wait([t, fn = std::move(fn)](const boost::system::error_code& ec) {
      if (!ec) fn();
    });
    std::weak_ptr<asio::steady_timer> weak = t;
    return TimerHandle([weak, &io = io_] {
      asio::post(io, [weak] {
        if (auto t = weak.lock()) t->cancel();
      });
    });
  }

 private:
  asio::io_context& io_;
};
}  // namespace

struct Runtime::Impl {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
  std::unique_ptr<asio::thread_pool> pool;
  std::vector<std::thread> workers;
  AsioTimers timers{io};
  asio::io_context net{1};
  asio::executor_work_guard<asio::io_context::executor_type> net_guard{net.get_executor()};
  std::thread net_thread;
  std::once_flag stopped;
};

namespace {
// Runs `io` until it is stopped; a task that throws must not take the runtime down with it.
void run_loop(asio::io_context& io, const char* thread_name) {
  set_thread_name(thread_name);
  for (;;) {
    try {
      io.run();
      return;
    } catch (const std::exception& e) {
      log::error("", "runtime: task failed: {}", e.what());
    }
  }
}
}  // namespace

Runtime::Runtime(unsigned workers, unsigned blocking) : impl_(std::make_unique<Impl>()) {
  impl_->pool = std::make_unique<asio::thread_pool>(blocking ? blocking : 1);
  impl_->net_thread = std::thread([this] { run_loop(impl_->net, "quibbet-net"); });
  for (unsigned i = 0; i < (workers ? workers : 1); ++i)
    impl_->workers.emplace_back([this] { run_loop(impl_->io, "quibbet-rt"); });
}

Runtime::~Runtime() { shutdown(); }

void Runtime::post(std::function<void()> fn) { asio::post(impl_->io, std::move(fn)); }

void Runtime::spawn_blocking(std::function<void()> fn) {
  asio::post(*impl_->pool, [fn = std::move(fn)] {
    try {
      fn();
    } catch (const std::exception& e) {
      log::error("", "runtime: blocking task failed: {}", e.what());
    }
  });
}

Timers& Runtime::timers() { return impl_->timers; }

void Runtime::shutdown() {
  std::call_once(impl_->stopped, [this] {
    impl_->net_guard.reset();
    impl_->net.stop();
    if (impl_->net_thread.joinable()) impl_->net_thread.join();
    impl_->guard.reset();
    impl_->io.stop();
    for (auto& t : impl_->workers)
      if (t.joinable()) t.join();
    impl_->pool->stop();
    impl_->pool->join();
  });
}

asio::io_context& io_context(Runtime& rt) { return rt.impl().io; }
asio::thread_pool& blocking_pool(Runtime& rt) { return *rt.impl().pool; }
asio::io_context& network_context(Runtime& rt) { return rt.impl().net; }

void set_thread_name(const std::string& name) {
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace qb::rt
