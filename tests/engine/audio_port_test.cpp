#include <gtest/gtest.h>

#include <thread>

#include "engine/audio_port.hpp"
#include "testing/temp.hpp"

namespace qb::engine {
namespace {

using namespace std::chrono_literals;

// An audio thread that claims a play and then never answers (a stalled sound server).
TEST(AudioPort, CallerStopsWaitingAfterTheLimit) {
  qb::testing::TempDir dir;
  qb::testing::write_file(dir / "x.wav", "RIFF");
  auto [tx, rx] = rt::unbounded<audio::AudioCommand>();
  std::optional<audio::PlayCommand> held;
  std::thread stalled([&, rx = std::move(rx)]() mutable {
    auto got = rx.recv(5s);
    if (auto* cmd = std::get_if<audio::AudioCommand>(&got)) {
      auto& play = std::get<audio::PlayCommand>(*cmd);
      play.claim->store(audio::kClaimed);
      held = std::move(play);  // keeps the reply open, unanswered
    }
  });
  auto port = wrap_audio_thread(tx, 200ms);
  auto start = std::chrono::steady_clock::now();
  auto r = port->play(DevicePlay{dir / "x.wav", std::nullopt, 1.0f, 0, std::nullopt, "p1", nullptr});
  auto took = std::chrono::steady_clock::now() - start;
  stalled.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().display().starts_with("audio output did not answer within")) << r.error().display();
  EXPECT_LT(took, 2s);
  held.reset();  // the late answer now goes nowhere
}

}  // namespace
}  // namespace qb::engine
