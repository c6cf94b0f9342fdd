// A damaged settings.json loses no more than it must: its last good copy, kept on every save,
// stands in for it whole; without one, every setting that still reads comes back and the notice
// names the rest. The overlay port above all: a lost port blanks the browser source on stream.

#include <functional>

#include "fixture.hpp"
#include "store/data/file_text.hpp"
#include "store/settings/settings_json.hpp"

namespace qb::store::testing {
namespace {

class SettingsRecoveryTest : public StoreTest {
 protected:
  void SetUp() override {
    auto store = open();
    ASSERT_TRUE(store);
    auto saved = modify_settings(*store, [](Settings& s) {
      s.overlay_port = 48291;
      s.language = "fr";
      s.max_queue = 7;
      s.obs.url = "ws://127.0.0.1:4455";
    });
    ASSERT_TRUE(saved);
    good = *saved;
    text = get("settings.json");
    ASSERT_EQ(get("settings.json.bak"), text);
    port_member = text.find("\"overlayPort\"");
    port_end = text.find('\n', port_member);
    ASSERT_NE(port_member, std::string::npos);
  }
  // Where the overlay port's own member lies in the file: its line, and the line breaks around it.
  bool in_port_member(std::size_t at) const { return at + 3 >= port_member && at <= port_end; }

  Settings good;
  std::string text;
  std::size_t port_member = 0, port_end = 0;
};

std::string flipped(std::string s, std::size_t at) {
  s[at] = static_cast<char>(~static_cast<unsigned char>(s[at]));
  return s;
}

// Every cut and every damaged byte, read from the damaged text alone: the port comes back
// whenever the damage falls outside its own member, and is named as reset when it does not.
TEST_F(SettingsRecoveryTest, EveryCutAndDamagedByteKeepsWhatStillReads) {
  const std::function<std::string(std::size_t)> damage[] = {
      [&](std::size_t at) { return text.substr(0, at); },
      [&](std::size_t at) { return flipped(text, at); },
  };
  for (std::size_t kind = 0; kind < 2; ++kind) {
    for (std::size_t at = 0; at < text.size(); ++at) {
      SCOPED_TRACE((kind == 0 ? "cut at " : "byte flipped at ") + std::to_string(at));
      const bool port_lost = kind == 0 ? at <= port_end : in_port_member(at);
      auto salvaged = salvage_settings(damage[kind](at));
      const bool told = std::find(salvaged.reset.begin(), salvaged.reset.end(), "overlayPort") != salvaged.reset.end();
      if (!port_lost) {
        ASSERT_EQ(salvaged.settings.overlay_port, 48291);
        ASSERT_FALSE(told);
      } else {
        ASSERT_EQ(told, salvaged.settings.overlay_port != 48291);
      }
    }
  }
  // A cut at the very end loses nothing.
  EXPECT_TRUE(salvage_settings(text.substr(0, text.size() - 1)).reset.empty());
  EXPECT_EQ(salvage_settings(text.substr(0, text.size() - 1)).settings, good);
}

// The open itself, with the last good copy beside the damaged file: every setting comes back, the
// damaged file is kept aside and told, and the settings are written again at once.
TEST_F(SettingsRecoveryTest, TheLastGoodCopyStandsInWhole) {
  // Every byte of the port's member and a spread of the rest (each open flushes twice).
  std::vector<std::size_t> positions;
  for (std::size_t at = 0; at < text.size(); ++at)
    if (in_port_member(at) || at % 61 == 0) positions.push_back(at);
  for (std::size_t at : positions) {
    for (bool cut : {true, false}) {
      SCOPED_TRACE((cut ? "cut at " : "byte flipped at ") + std::to_string(at));
      put("settings.json", cut ? text.substr(0, at) : flipped(text, at));
      auto store = open();
      ASSERT_TRUE(store);
      ASSERT_EQ(store_get_settings(*store), good);
      ASSERT_EQ(store->opened().set_aside.size(), 1u);
      EXPECT_EQ(store->opened().set_aside[0].recovered, Recovered::copy);
      EXPECT_EQ(get("settings.json"), text);
      fs::remove(store->opened().set_aside[0].kept);
    }
  }
}

// Both damaged: both kept aside and told, and what the damaged file still holds comes back,
// written at once so the next start reads it plainly.
TEST_F(SettingsRecoveryTest, WithTheCopyDamagedTooWhatStillReadsComesBack) {
  put("settings.json", text.substr(0, port_end + 30));
  put("settings.json.bak", "{");
  {
    auto store = open();
    ASSERT_TRUE(store);
    const auto& moved = store->opened().set_aside;
    ASSERT_EQ(moved.size(), 2u);
    EXPECT_EQ(moved[0].file, file("settings.json"));
    EXPECT_EQ(moved[0].recovered, Recovered::some);
    EXPECT_FALSE(moved[0].reset.empty());
    EXPECT_EQ(std::count(moved[0].reset.begin(), moved[0].reset.end(), "overlayPort"), 0);
    EXPECT_EQ(moved[1].file, file("settings.json.bak"));
    auto s = store_get_settings(*store);
    EXPECT_EQ(s.overlay_port, 48291);
    EXPECT_EQ(s.language, "fr");
    EXPECT_FALSE(s.remote.token.empty());
  }
  auto again = open();
  EXPECT_TRUE(again->opened().set_aside.empty());
  EXPECT_EQ(store_get_settings(*again).overlay_port, 48291);
}

}  // namespace
}  // namespace qb::store::testing
