#pragma once
// The one async runtime: a multi-threaded Asio io_context for tasks and timers, plus a blocking
// pool for file-heavy work. Code that needs the io_context itself includes runtime/asio.hpp.

#include <functional>
#include <future>
#include <memory>
#include <string>

#include "error/error.hpp"
#include "runtime/clock.hpp"

namespace qb::rt {

// The application's runtime: its async workers and the blocking-pool threads it keeps.
inline constexpr unsigned kAppWorkers = 4;
inline constexpr unsigned kAppBlockingThreads = 8;

class Runtime {
 public:
  // `workers` async threads; `blocking` pool threads kept, and more while all of them are busy.
  explicit Runtime(unsigned workers = 2, unsigned blocking = 4);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `fn` on an async worker.
  void post(std::function<void()> fn);
  // Runs `fn` on the blocking pool; while every pool thread is busy it gets a new one (up to a cap).
  void spawn_blocking(std::function<void()> fn);

  // Runs `fn` on the blocking pool and returns its result; a thrown exception becomes an error
  // carrying the pool's failure text.
  template <class T>
  std::future<Result<T>> run_blocking(std::function<Result<T>()> fn) {
    auto p = std::make_shared<std::promise<Result<T>>>();
    auto f = p->get_future();
    spawn_blocking([p, fn = std::move(fn)] {
      try {
        p->set_value(fn());
      } catch (const std::exception& e) {
        p->set_value(fail(std::string("blocking task failed: ") + e.what()));
      }
    });
    return f;
  }

  // Timers on the async workers (real time).
  Timers& timers();

  // Stops the workers and joins them; tasks not yet started are dropped. Idempotent.
  void shutdown();

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Starts a named thread (e.g. "trune-audio"); names longer than 15 bytes are cut by the OS.
void set_thread_name(const std::string& name);

}  // namespace qb::rt
