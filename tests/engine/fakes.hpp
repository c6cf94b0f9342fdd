#pragma once
// Test doubles for the engine's ports: an audio thread that records what it is told and lets the
// test end playbacks, an OBS action worker the test answers, and a speech engine the test
// completes.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.hpp"

namespace qb::engine::testing {

class FakeAudio final : public AudioThread {
 public:
  struct Played {
    std::string file;  // bare name
    std::optional<std::string> device;
    float gain;
    std::uint32_t start_ms;
    std::optional<std::uint32_t> end_ms;
    std::optional<std::string> play_id;
  };

  Result<void> play(DevicePlay p) override {
    std::function<void()> now;
    {
      std::unique_lock g(mu);
      if (stall_device && p.device == stall_device) {
        // A sound server that does not answer: the caller waits until the test lets it go (or,
        // so a fault cannot hang the suite, a while).
        ++stalled;
        stall_cv.wait_for(g, std::chrono::seconds(10), [&] { return stall_released; });
      }
      if (fail_next) {
        auto f = *fail_next;
        fail_next.reset();
        return fail(f);
      }
      plays.push_back({p.file.filename().string(), p.device, p.gain, p.start_ms, p.end_ms, p.play_id});
      if (end_at_once) now = std::move(p.on_end);
      else if (p.on_end) pending_ends.emplace_back(p.play_id.value_or(""), std::move(p.on_end));
    }
    if (now) now();  // a sound that ended before the caller went on
    return {};
  }
  Result<void> stop(const std::string& id) override {
    std::lock_guard g(mu);
    stops.push_back(id);
    return {};
  }
  Result<void> stop_all() override {
    std::lock_guard g(mu);
    ++stop_alls;
    if (gone) return fail("channel closed");
    return {};
  }
  // Runs the end callbacks of the playbacks of `play_id` (outside the lock, as the end threads do).
  void end(const std::string& play_id) {
    std::vector<std::function<void()>> run;
    {
      std::lock_guard g(mu);
      for (auto it = pending_ends.begin(); it != pending_ends.end();) {
        if (it->first == play_id) {
          run.push_back(std::move(it->second));
          it = pending_ends.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& f : run) f();
  }
  void release_stall() {
    {
      std::lock_guard g(mu);
      stall_released = true;
    }
    stall_cv.notify_all();
  }
  std::vector<Played> played() {
    std::lock_guard g(mu);
    return plays;
  }

  std::mutex mu;
  std::vector<Played> plays;
  std::vector<std::pair<std::string, std::function<void()>>> pending_ends;
  std::vector<std::string> stops;
  int stop_alls = 0;
  bool gone = false;
  bool end_at_once = false;
  std::optional<std::string> fail_next;
  std::optional<std::string> stall_device;
  std::condition_variable stall_cv;
  bool stall_released = false;
  int stalled = 0;  // plays that met the stall
};

class FakeObs final : public ObsActionQueue {
 public:
  struct Pending {
    ObsRun run;
    std::function<void(ObsRunAnswer)> reply;
  };
  Result<void> run(ObsRun run, std::function<void(ObsRunAnswer)> reply) override {
    std::lock_guard g(mu);
    if (closed) return fail("closed");
    runs.push_back({std::move(run), std::move(reply)});
    return {};
  }
  void revert_all(std::string url, std::string) override {
    std::lock_guard g(mu);
    reverts.push_back(std::move(url));
  }
  // Answers the oldest unanswered run; a failure stopped at action `at` for `reason`.
  void answer(Result<void> r, std::size_t at = 0, std::string reason = "err.obs") {
    std::function<void(ObsRunAnswer)> reply;
    {
      std::lock_guard g(mu);
      reply = std::move(runs.at(answered++).reply);
    }
    if (r) reason.clear();
    reply(ObsRunAnswer{std::move(r), at, std::move(reason)});
  }
  std::mutex mu;
  std::vector<Pending> runs;
  std::size_t answered = 0;
  std::vector<std::string> reverts;
  bool closed = false;
};

class FakeSpeech {
 public:
  SpeechSynth port() {
    return [this](SpeechRequest req, std::function<void(Result<SpeechClip>)> done) {
      std::lock_guard g(mu);
      texts.push_back(req.text);
      pending.push_back(std::move(done));
    };
  }
  void complete(Result<SpeechClip> r) {
    std::function<void(Result<SpeechClip>)> done;
    {
      std::lock_guard g(mu);
      done = std::move(pending.front());
      pending.erase(pending.begin());
    }
    done(std::move(r));
  }
  std::mutex mu;
  std::vector<std::string> texts;
  std::vector<std::function<void(Result<SpeechClip>)>> pending;
};

}  // namespace qb::engine::testing
