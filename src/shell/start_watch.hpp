#pragma once
// Tells the log where a start waits: each step of the start is named as it begins, and one that
// lasts longer than a few seconds is told ("start: still opening the store after 5 s"), again
// while it goes on, more rarely each time; a start that hangs then says where.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "tts/runner.hpp"

namespace qb::shell {

class StartWatch {
 public:
  using Tell = std::function<void(const std::string& step, std::chrono::milliseconds waited)>;
  // `slow`: how long a step runs before it is told; each later telling waits twice as long.
  StartWatch(std::chrono::milliseconds slow, Tell tell);
  ~StartWatch();
  StartWatch(const StartWatch&) = delete;
  StartWatch& operator=(const StartWatch&) = delete;

  void step(std::string_view name);
  // The start is over: nothing more is told.
  void done();

 private:
  void run();

  const std::chrono::milliseconds slow_;
  const Tell tell_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::string step_;
  std::chrono::steady_clock::time_point since_{};
  unsigned long generation_ = 0;
  bool done_ = false;
  std::thread thread_;
};

// Every thread's backtrace, by gdb attached to this process from a child of its own, bounded.
std::string backtrace_of_threads(std::chrono::milliseconds limit = tts::kScriptLimit);

// The app's own watch, told in its log (a step still going at its second telling with the
// backtrace of every thread); any thread.
void start_step(std::string_view name);
void start_done();

}  // namespace qb::shell
