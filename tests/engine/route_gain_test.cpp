/*
 * Checks, from tables of cases, how a card's level, the master volume and a route's factor become
 * one linear gain, and which output the monitor plays on. Rows build their own inputs, so none
 * depends on another, and a failure prints the row's name.
 */
#include "engine/route_gain.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace qb::engine {
namespace {

TEST(RouteGain, CardGain) {
  struct Case {
    const char* name;
    float volume, gain_db, master, route;
    float want;
  };
  // Decibels become a factor of 10^(dB/20), so 0.5 at +6 dB wants 0.5 * 1.995262 = 0.997631. A
  // huge finite gain is clamped to +12 dB, while an infinite one counts as 0 dB.
  const Case cases[] = {
      {"volume alone", 0.5f, 0, 1, 1, 0.5f},
      {"+6 dB is about twice", 0.5f, 6, 1, 1, 0.997631f},
      {"-20 dB is a tenth", 1, -20, 1, 1, 0.1f},
      {"master and route multiply", 0.8f, 0, 0.5f, 0.25f, 0.1f},
      {"a silent route is silent", 1, 6, 1, 0, 0},
      // Numbers from a card file no window wrote are held to the card's ranges.
      {"a volume below silence is silent", -1e30f, 0, 1, 1, 0},
      {"a volume above full is full", 3, 0, 1, 1, 1},
      {"a gain beyond +12 dB is +12 dB", 1, 1e30f, 1, 1, 3.981072f},
      {"a gain below -24 dB is -24 dB", 1, -300, 1, 1, 0.063096f},
      {"a volume that is no number is the default", std::numeric_limits<float>::quiet_NaN(), 0, 1, 1, 0.8f},
      {"an infinite gain is none", 1, std::numeric_limits<float>::infinity(), 1, 1, 1},
  };
  for (const auto& c : cases) {
    SoundSpec sound;
    sound.volume = c.volume;
    sound.gain_db = c.gain_db;
    EXPECT_NEAR(card_gain(sound, c.master, c.route), c.want, 1e-5f) << c.name;
  }
  // Speech has no decibel term: 0.8 * 0.5 * 0.25 = 0.1.
  EXPECT_FLOAT_EQ(speech_gain(0.8f, 0.5f, 0.25f), 0.1f);
}

TEST(RouteGain, MonitorRoute) {
  struct Case {
    const char* name;
    std::optional<std::string> chosen;
    std::vector<AudioDevice> outputs;
    std::optional<std::string> name_wanted;
  };
  // The flag marks the default output; it sits on the second entry, so taking the first one listed
  // would fail.
  const std::vector<AudioDevice> two = {{"sink.a", false}, {"sink.b", true}};
  const Case cases[] = {
      {"the chosen device, even beside a default", "sink.a", two, "sink.a"},
      {"none chosen: the default output", std::nullopt, two, "sink.b"},
      {"none chosen and no default known", std::nullopt, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    Settings settings;
    settings.audio.monitor_device = c.chosen;
    settings.audio.monitor_volume = 0.3f;
    status::Status status;
    status.audio.outputs = c.outputs;
    const auto r = monitor_route(settings, status);
    EXPECT_EQ(r.device, c.chosen) << c.name;  // a preview names what the streamer chose
    // With none chosen, the name resolves to "sink.b" while the device above stays empty.
    EXPECT_EQ(r.name, c.name_wanted) << c.name;
    EXPECT_FLOAT_EQ(r.factor, 0.3f) << c.name;
  }
}

}  // namespace
}  // namespace qb::engine
