// A damaged settings.json loses no more than it must: its last good copy, kept on every save,
// stands in for it whole; without one, every setting that still reads comes back and the notice
// names the rest. The overlay port above all: a lost port blanks the browser source on stream.

#include <cstdio>
#include <cstdlib>
#include <functional>

#include <sys/wait.h>
#include <unistd.h>

#include "fixture.hpp"
#include "log/log.hpp"
#include "store/data/file_text.hpp"
#include "store/settings/settings_json.hpp"
#include "testing/mount_view.hpp"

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
    stamp_end = text.find('\n', text.find("\"saveCount\"")) + 1;
    port_member = text.find("\"overlayPort\"");
    port_end = text.find('\n', port_member);
    ASSERT_NE(port_member, std::string::npos);
  }
  // Where the overlay port's own member lies in the file: its line, and the line breaks around it.
  bool in_port_member(std::size_t at) const { return at + 3 >= port_member && at <= port_end; }

  // The file without its save stamp, which every save advances.
  static std::string unstamped(const std::string& file) {
    const std::size_t at = file.find("\n  \"saveCount\"");
    return at == std::string::npos ? file : file.substr(0, at) + file.substr(file.find('\n', at + 1));
  }

  Settings good;
  std::string text;
  std::size_t port_member = 0, port_end = 0, stamp_end = 0;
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
  auto whole = salvage_settings(text.substr(0, text.size() - 1));
  EXPECT_TRUE(whole.reset.empty());
  EXPECT_TRUE(take_save_stamp(whole.settings));
  EXPECT_EQ(whole.settings, good);
}

// The open itself, with the last good copy beside the damaged file: every setting comes back, the
// damaged file is kept aside and told, and the settings are written again at once.
TEST_F(SettingsRecoveryTest, TheLastGoodCopyStandsInWhole) {
  // Every byte of the port's member and a spread of the rest (each open flushes twice).
  std::vector<std::size_t> positions;
  const bool full = std::getenv("QUIBBET_DURABILITY_FULL") != nullptr;  // every byte (scripts/durability)
  for (std::size_t at = 0; at < text.size(); ++at)
    if (full || in_port_member(at) || at % 61 == 0) positions.push_back(at);
  std::size_t starts = 0;
  for (std::size_t at : positions) {
    for (bool cut : {true, false}) {
      SCOPED_TRACE((cut ? "cut at " : "byte flipped at ") + std::to_string(at));
      put("settings.json", cut ? text.substr(0, at) : flipped(text, at));
      put("settings.json.bak", text);  // the copy of that save (the last open wrote a newer one)
      auto store = open();
      ASSERT_TRUE(store);
      ASSERT_EQ(store_get_settings(*store), good);
      ASSERT_EQ(store->opened().set_aside.size(), 1u);
      // Where the damage took the save stamp, the copy cannot be shown to be of this version: it
      // only fills what the damaged file lost, and says so.
      const auto& told = store->opened().set_aside[0];
      if (at > stamp_end) {
        EXPECT_EQ(told.recovered, Recovered::copy);
      }
      if (told.recovered != Recovered::copy) {
        EXPECT_EQ(told.recovered, Recovered::some);
        EXPECT_TRUE(told.reset.empty());
      }
      EXPECT_EQ(unstamped(get("settings.json")), unstamped(text));
      fs::remove(told.kept);
      ++starts;
    }
  }
  std::printf("damaged settings starts: %zu, every one back whole\n", starts);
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

// What the streamer meets after a damage that took maxQueue's own member, once the last save set
// it to 58 over an older 46: 58, or the default told as reset, or 46 told as taken from an older
// copy; never 46 under "no setting was lost".
std::string after_damaged_queue(const fs::path& data, const rt::Clock& clock) {
  const fs::path path = data / "settings.json";
  std::string text = qb::testing::read_file(path);
  const std::size_t at = text.find("\"maxQueue\"");
  if (at == std::string::npos) return "no maxQueue in the file";
  text[at + 3] = '\x01';
  qb::testing::write_file(path, text);
  auto store = store_open(data, clock);
  if (!store) return "open failed";
  const auto& moved = (*store)->opened().set_aside;
  if (moved.empty()) return "nothing set aside";
  const auto queue = store_get_settings(**store).max_queue;
  const auto& told = moved[0];
  auto names = [](const std::vector<std::string>& keys) {
    return std::find(keys.begin(), keys.end(), "maxQueue") != keys.end();
  };
  if (queue == 58) return "";
  if (told.recovered == Recovered::copy) return "an older copy stood in whole: maxQueue " + std::to_string(queue);
  if (queue == 46 && names(told.from_copy)) return "";
  if (queue == 20 && names(told.reset)) return "";
  return "maxQueue " + std::to_string(queue) + " untold";
}

void save_queue(Store& store, std::uint32_t queue, std::size_t filler) {
  ASSERT_TRUE(modify_settings(store, [&](Settings& s) {
    s.max_queue = queue;
    s.tts.blocked_words.assign(1, std::string(filler, 'w'));
  }));
}

// A copy write the disk refused (a full tmpfs): the older copy goes, so a later damage cannot
// bring it back as whole. Filler grows page by page until the save fits and its copy does not.
TEST_F(SettingsRecoveryTest, ACopyTheDiskRefusedLeavesNoOlderCopy) {
  auto failed = ::qb::testing::on_small_tmpfs(data(), 8 * 4096, [&]() -> std::string {
    for (std::size_t pages = 0; pages < 8; ++pages) {
      for (const auto& e : fs::directory_iterator(data())) fs::remove_all(e.path());
      auto store = store_open(data(), clock);
      if (!store) return "open failed";
      save_queue(**store, 46, 10);
      qb::testing::write_file(data() / "filler", std::string(pages * 4096, 'f'));
      // Two pages of text: the file's own save fits where its copy no longer does.
      auto saved = modify_settings(**store, [](Settings& s) {
        s.max_queue = 58;
        s.tts.blocked_words.assign(1, std::string(6000, 'w'));
      });
      if (!saved) continue;
      if (fs::exists(data() / "settings.json.bak") &&
          qb::testing::read_file(data() / "settings.json.bak") == qb::testing::read_file(data() / "settings.json"))
        continue;  // both fitted
      if (fs::exists(data() / "settings.json.bak")) return "the older copy stayed beside the saved file";
      store->reset();
      fs::remove(data() / "filler");
      return after_damaged_queue(data(), clock);
    }
    return "no filler size made the copy alone fail";
  });
  if (!failed) GTEST_SKIP() << "no user namespaces here";
  EXPECT_EQ(*failed, "");
}

// A run killed between the file's write and its copy's: the copy is older, and the stamp tells.
TEST_F(SettingsRecoveryTest, AKillBetweenTheFileAndItsCopy) {
  {
    auto store = open();
    save_queue(*store, 46, 10);
  }
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto s = store_open(data(), clock);
    if (!s) _exit(2);
    set_save_flush_hook([](const fs::path& target) {
      if (target.filename() == "settings.json") _exit(9);
    });
    (void)modify_settings(**s, [](Settings& x) { x.max_queue = 58; });
    _exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_EQ(WEXITSTATUS(status), 9);
  EXPECT_EQ(after_damaged_queue(data(), clock), "");
}

// settings.json gone with its copy there: the copy comes back, told, under the file's name; a
// damaged copy under a good file is told in the log and written again at once.
TEST_F(SettingsRecoveryTest, AMissingFileOrADamagedCopy) {
  fs::remove(file("settings.json"));
  {
    auto store = open();
    EXPECT_EQ(store_get_settings(*store), good);
    ASSERT_EQ(store->opened().set_aside.size(), 1u);
    EXPECT_EQ(store->opened().set_aside[0].recovered, Recovered::copy_for_missing);
    EXPECT_EQ(unstamped(get("settings.json")), unstamped(text));
  }
  put("settings.json.bak", text.substr(0, 40));
  log::Capture logs;
  auto store = open();
  EXPECT_TRUE(store->opened().set_aside.empty());
  EXPECT_EQ(logs.count(log::Level::warn, "settings.json.bak is damaged"), 1u);
  EXPECT_EQ(get("settings.json.bak"), get("settings.json"));
}

// Without a copy, a stage member that no longer reads takes its picture's name with it: the
// picture stays in the media folder, as the kept damaged file still names it.
TEST_F(SettingsRecoveryTest, AStagePictureStaysWhileItsMemberDoesNotRead) {
  std::string damaged = text;
  const std::string none = "\"previewImage\": null";
  ASSERT_NE(damaged.find(none), std::string::npos);
  damaged.replace(damaged.find(none), none.size(), "\"previewImage\": \"stage-background-ab.jpg\"\x01");
  put("settings.json", damaged);
  fs::remove(file("settings.json.bak"));
  put("media/stage-background-ab.jpg", "picture");
  auto store = open();
  const auto& reset = store->opened().set_aside.at(0).reset;
  EXPECT_NE(std::find(reset.begin(), reset.end(), "stage"), reset.end());
  EXPECT_TRUE(fs::exists(media() / "stage-background-ab.jpg"));
  // And at every later start, while the kept file names it.
  store.reset();
  store = open();
  EXPECT_TRUE(fs::exists(media() / "stage-background-ab.jpg"));
}

}  // namespace
}  // namespace qb::store::testing
