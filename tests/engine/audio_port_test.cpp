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
  // The answer would never come: returning at all shows the limit; not before it, that it waited.
  EXPECT_GE(took, 200ms);
  held.reset();  // the late answer now goes nowhere
}

// The audio thread runs any callback it is handed when the playback ends: a play without an end
// handler must reach it without one, while a play with one keeps it.
TEST(AudioPort, HandsTheEndCallbackOverOnlyWhenThePlayHasOne) {
  qb::testing::TempDir dir;
  qb::testing::write_file(dir / "x.wav", "RIFF");
  int ended = 0;
  for (std::function<void()> on_end : {std::function<void()>{}, std::function<void()>{[&] { ++ended; }}}) {
    auto [tx, rx] = rt::unbounded<audio::AudioCommand>();
    std::optional<bool> handed;
    std::thread thread([&, rx = std::move(rx)]() mutable {
      auto got = rx.recv(5s);
      if (auto* cmd = std::get_if<audio::AudioCommand>(&got)) {
        auto& play = std::get<audio::PlayCommand>(*cmd);
        play.claim->store(audio::kClaimed);
        handed = static_cast<bool>(play.on_end);
        if (play.on_end) play.on_end();
        play.reply->send(Status{});
      }
    });
    bool has = static_cast<bool>(on_end);
    auto r =
        wrap_audio_thread(tx, 5s)->play(DevicePlay{dir / "x.wav", std::nullopt, 1.0f, 0, std::nullopt, "p1", on_end});
    thread.join();
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(handed, has);
  }
  EXPECT_EQ(ended, 1);
}

}  // namespace
}  // namespace qb::engine
