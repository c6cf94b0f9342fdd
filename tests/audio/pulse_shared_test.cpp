// One PulseAudio layer used by several threads at once, as the voice chat and the device watcher
// share one, while its sound server comes late, goes and comes back: every caller gets an answer
// or an error (never a context another caller freed), and once the server is up each of them
// lists devices and opens streams on it again.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "audio/device_layer.hpp"
#include "testing/eventually.hpp"
#include "testing/pulse.hpp"
#include "testing/time_scale.hpp"

namespace qb::audio {
namespace {

using namespace std::chrono_literals;

// What each thread does over and over, as the voice thread and the watcher do: list, ask for
// the default, open a stream on the sink and one on the microphone.
struct Caller {
  std::atomic<int> listed{0};
  std::atomic<int> opened{0};
  std::atomic<int> failed{0};
  std::thread thread;
};

void call_once(DeviceLayer& layer, Caller& c) {
  auto all = layer.devices();
  if (!all) {
    ++c.failed;
    return;
  }
  ++c.listed;
  (void)layer.default_device(Direction::output);
  if (const auto* out = find_device(*all, "Shared_Out", Direction::output)) {
    auto s = layer.open_output(
        *out, StreamFormat{}, [](void* data, std::size_t n) { std::fill_n(static_cast<float*>(data), n, 0.0f); },
        nullptr);
    if (s && (*s)->start()) ++c.opened;
  }
  auto mic =
      std::find_if(all->begin(), all->end(), [](const DeviceInfo& d) { return d.input && d.id == "shared_mic"; });
  if (mic != all->end()) {
    auto s = layer.open_input(
        *mic, make_format(48000, 1, SampleFormat::f32), [](const void*, std::size_t) {}, nullptr);
    if (s && (*s)->start()) ++c.opened;
  }
}

bool add_devices(testing::PulseServer& pulse) {
  return pulse.load_null_sink("shared_out", "Shared_Out") && pulse.load_sine_source("shared_mic", 440);
}

TEST(PulseShared, ThreadsConnectingListingAndOpeningAtOnceWhileTheServerComesAndGoes) {
  if (!testing::PulseServer::available())
    FAIL() << testing::PulseServer::kind() << " is not installed (scripts/setup installs it)";
  testing::PulseServer pulse(false);  // comes after the callers, as at login
  auto layer = make_pulse_layer(testing::scaled(5000ms));
  std::atomic<bool> on{true};
  std::vector<Caller> callers(6);
  for (auto& c : callers)
    c.thread = std::thread([&] {
      while (on) call_once(*layer, c);
    });
  // Whatever fails below, the callers end first (each of their waits has its deadline), so a
  // fault fails the case at its first miss instead of running on to the entry's limit.
  struct Join {
    std::atomic<bool>& on;
    std::vector<Caller>& callers;
    ~Join() {
      on = false;
      for (auto& c : callers)
        if (c.thread.joinable()) c.thread.join();
    }
  } join{on, callers};
  // Waits until every caller's count has grown. A server that is up answers each in moments.
  auto every_caller = [&](std::atomic<int> Caller::*count) {
    std::vector<int> before;
    for (auto& c : callers) before.push_back((c.*count).load());
    return testing::eventually(
        [&] {
          for (std::size_t i = 0; i < callers.size(); ++i)
            if ((callers[i].*count).load() <= before[i]) return false;
          return true;
        },
        20s);
  };

  // Each caller's counts, for a failure's message.
  auto counts = [&] {
    std::string out;
    for (std::size_t i = 0; i < callers.size(); ++i)
      out += "\n  caller " + std::to_string(i) + ": listed " + std::to_string(callers[i].listed.load()) + ", opened " +
             std::to_string(callers[i].opened.load()) + ", failed " + std::to_string(callers[i].failed.load());
    return out;
  };

  // Refused while there is no server, then connected from every thread at once, three times.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(every_caller(&Caller::failed)) << "a caller did not hear that the server is away" << counts();
    ASSERT_TRUE(pulse.start()) << pulse.error();
    ASSERT_TRUE(add_devices(pulse));
    ASSERT_TRUE(every_caller(&Caller::listed))
        << "a caller never listed the devices of the server that came" << counts();
    ASSERT_TRUE(every_caller(&Caller::opened)) << "a caller never opened a stream on it" << counts();
    pulse.stop();
  }
  on = false;
  for (auto& c : callers) c.thread.join();
  layer->close();
}

}  // namespace
}  // namespace qb::audio
