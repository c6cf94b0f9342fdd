#include "runtime/runtime.hpp"

#include <pthread.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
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
// The blocking pool: its first threads stay for the runtime's life; while every thread is busy a
// new job gets a thread of its own, up to kMaxBlockingThreads, and such an extra thread ends after
// kBlockingKeepAlive without work. Jobs that wait (on a device, a dialog, the network) therefore
// never hold up the ones behind them.
constexpr unsigned kMaxBlockingThreads = 512;
constexpr auto kBlockingKeepAlive = std::chrono::seconds(10);

class BlockingPool {
 public:
  explicit BlockingPool(unsigned core) : s_(std::make_shared<Shared>()) {
    std::lock_guard g(s_->mu);
    s_->core = core;
    for (unsigned i = 0; i < core; ++i) start_thread();
  }

  void post(std::function<void()> job) {
    std::lock_guard g(s_->mu);
    if (s_->stopped) return;
    s_->jobs.push_back(std::move(job));
    // Threads woken for earlier jobs are still counted idle until they take one.
    if (s_->jobs.size() > s_->idle && s_->threads < kMaxBlockingThreads) start_thread();
    if (s_->idle > 0) s_->cv.notify_one();
  }

  // Drops the jobs not started and waits for the running ones.
  void stop() {
    std::unique_lock l(s_->mu);
    s_->stopped = true;
    s_->jobs.clear();
    s_->cv.notify_all();
    s_->ended.wait(l, [&] { return s_->threads == 0; });
  }

 private:
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;     // a job or the stop
    std::condition_variable ended;  // a thread ended
    std::deque<std::function<void()>> jobs;
    unsigned core = 0;
    unsigned threads = 0;
    unsigned idle = 0;
    bool stopped = false;
  };

  // With the lock held. A thread that cannot be started leaves the job to the others.
  void start_thread() {
    try {
      std::thread([s = s_] { run(*s); }).detach();
      ++s_->threads;
    } catch (const std::system_error& e) {
      log::error("", "runtime: cannot start a blocking-pool thread: {}", e.what());
    }
  }

  static void run(Shared& s) {
    set_thread_name("quibbet-pool");
    std::unique_lock l(s.mu);
    for (;;) {
      if (!s.jobs.empty()) {
        auto job = std::move(s.jobs.front());
        s.jobs.pop_front();
        l.unlock();
        job();
        job = nullptr;  // what the job holds goes before the next one starts
        l.lock();
        continue;
      }
      if (s.stopped) break;
      ++s.idle;
      bool woken = s.cv.wait_for(l, kBlockingKeepAlive, [&] { return !s.jobs.empty() || s.stopped; });
      --s.idle;
      if (!woken && s.threads > s.core) break;
    }
    --s.threads;
    s.ended.notify_all();
  }

  std::shared_ptr<Shared> s_;
};

}  // namespace

struct Runtime::Impl {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
  std::unique_ptr<BlockingPool> pool;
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
  impl_->pool = std::make_unique<BlockingPool>(blocking ? blocking : 1);
  impl_->net_thread = std::thread([this] { run_loop(impl_->net, "quibbet-net"); });
  for (unsigned i = 0; i < (workers ? workers : 1); ++i)
    impl_->workers.emplace_back([this] { run_loop(impl_->io, "quibbet-rt"); });
}

Runtime::~Runtime() { shutdown(); }

void Runtime::post(std::function<void()> fn) { asio::post(impl_->io, std::move(fn)); }

void Runtime::spawn_blocking(std::function<void()> fn) {
  impl_->pool->post([fn = std::move(fn)] {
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
  });
}

asio::io_context& io_context(Runtime& rt) { return rt.impl().io; }
asio::io_context& network_context(Runtime& rt) { return rt.impl().net; }

void set_thread_name(const std::string& name) { pthread_setname_np(pthread_self(), name.substr(0, 15).c_str()); }

}  // namespace qb::rt
