#include "shell/start_watch.hpp"

#include <sys/prctl.h>
#include <unistd.h>

#include "log/log.hpp"
#include "tts/runner.hpp"

namespace qb::shell {

namespace {

constexpr std::chrono::seconds kSlowStartStep{5};
// A step still going at its second telling is more likely hung than slow: that line says where
// each thread is.
constexpr std::chrono::seconds kTracedStartStep{15};

constexpr tts::ScriptUse kBacktraceUse{"gdb took longer than 20 seconds", "running gdb", "gdb failed: {}"};

}  // namespace

std::string backtrace_of_threads(std::chrono::milliseconds limit) {
  // gdb runs as our child: where ptrace is kept to a process's ancestors, we allow our own
  // descendants. The runner gives it no descriptor of ours beyond its pipes, and ends its group
  // at the limit.
  ::prctl(PR_SET_PTRACER, ::getpid(), 0, 0, 0);
  const tts::SpeechCommand gdb{
      "gdb",
      {"-batch", "-nx", "-iex", "set debuginfod enabled off", "-iex", "set auto-load off", "-p",
       std::to_string(::getpid()), "-ex", "set pagination off", "-ex", "thread apply all bt"},
      {}};
  auto ran = tts::run_limited_script(gdb, "", kBacktraceUse, limit);
  if (!ran) return "(no backtrace: " + ran.error().message() + ")";
  return tts::lossy_utf8(ran->out);
}

StartWatch::StartWatch(std::chrono::milliseconds slow, Tell tell)
    : slow_(slow), tell_(std::move(tell)), thread_([this] { run(); }) {}

StartWatch::~StartWatch() {
  done();
  thread_.join();
}

void StartWatch::step(std::string_view name) {
  std::lock_guard g(mu_);
  step_ = name;
  since_ = std::chrono::steady_clock::now();
  ++generation_;
  changed_.notify_all();
}

void StartWatch::done() {
  std::lock_guard g(mu_);
  done_ = true;
  changed_.notify_all();
}

void StartWatch::run() {
  std::unique_lock lk(mu_);
  while (!done_) {
    if (step_.empty()) {
      changed_.wait(lk, [&] { return done_ || !step_.empty(); });
      continue;
    }
    const unsigned long generation = generation_;
    std::chrono::milliseconds wait = slow_;
    auto at = since_ + wait;
    // Told at the step's slow mark, then after twice as long each time, until the step changes.
    while (!changed_.wait_until(lk, at, [&] { return done_ || generation_ != generation; })) {
      const auto waited =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since_);
      const std::string step = step_;
      lk.unlock();
      tell_(step, waited);
      lk.lock();
      wait *= 2;
      at += wait;
    }
  }
}

namespace {

StartWatch& app_watch() {
  static StartWatch watch(kSlowStartStep, [](const std::string& step, std::chrono::milliseconds waited) {
    static std::string traced;  // the watch's own thread only
    if (waited < kTracedStartStep || traced == step) {
      log::warn("", "start: still {} after {} s", step, waited.count() / 1000);
      return;
    }
    traced = step;
    log::warn("", "start: still {} after {} s; its threads:\n{}", step, waited.count() / 1000, backtrace_of_threads());
  });
  return watch;
}

}  // namespace

void start_step(std::string_view name) { app_watch().step(name); }
void start_done() { app_watch().done(); }

}  // namespace qb::shell
