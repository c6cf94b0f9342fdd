// Opening the data folder: first run, migrations, damaged files, the token and the last run's
// trash.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>

#include "fixture.hpp"
#include "json/parse.hpp"
#include "log/log.hpp"
#include "store/data/file_text.hpp"
#include "store/item/item_json.hpp"
#include "store/item/migrate.hpp"
#include "testing/mount_view.hpp"

namespace qb::store::testing {
namespace {

using Names = std::vector<std::string>;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

std::vector<std::string> corrupt_files(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().find(".corrupt-") != std::string::npos) out.push_back(e.path().filename());
  return out;
}

class OpenTest : public StoreTest {};

TEST_F(OpenTest, FirstRunCreatesPrivateFoldersAndATokenAndLogsNothing) {
  log::Capture logs;
  auto store = open();
  ASSERT_TRUE(store);
  EXPECT_EQ(mode_of(data()), 0700u);
  EXPECT_EQ(mode_of(media()), 0700u);
  auto s = store_get_settings(*store);
  EXPECT_TRUE(std::regex_match(s.remote.token, std::regex("[A-Za-z0-9]{24}")));
  EXPECT_EQ(s.max_queue, 20u);
  ASSERT_TRUE(exists("settings.json"));
  EXPECT_EQ(mode_of(file("settings.json")), 0600u);
  EXPECT_NE(get("settings.json").find(s.remote.token), std::string::npos);
  EXPECT_FALSE(exists("library.json"));
  EXPECT_FALSE(exists("pack-played.json"));
  EXPECT_FALSE(exists("trash.json"));
  EXPECT_TRUE(store_get_items(*store).empty());
  EXPECT_TRUE(logs.records().empty());
}

TEST_F(OpenTest, NullSettingsAreDefaultsWithoutWarning) {
  put("settings.json", "null");
  log::Capture logs;
  auto store = open();
  EXPECT_TRUE(corrupt_files(data()).empty());
  EXPECT_EQ(store_get_settings(*store).overlay_port, 7840);
  EXPECT_TRUE(logs.records().empty());
}

TEST_F(OpenTest, DamagedSettingsAreMovedAsideAndDefaultsUsed) {
  const std::string cases[] = {
      "",                             // zero bytes
      "{\"maxQueue\": 3,",            // syntax error
      "{\"overlayPort\": \"7840\"}",  // both readers reject the type
      "[1, 2]",                       // an array the reader refuses
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    fs::remove_all(data());
    put("settings.json", text);
    log::Capture logs;
    auto store = open();
    ASSERT_TRUE(store);
    EXPECT_EQ(corrupt_files(data()), Names{"settings.json.corrupt-1700000000"});
    EXPECT_EQ(get("settings.json.corrupt-1700000000"), text);
    EXPECT_EQ(store_get_settings(*store).max_queue, 20u);
    ASSERT_EQ(logs.count(log::Level::warn, "is corrupt ("), 1u);
    auto msg = logs.records().at(0).message;
    EXPECT_NE(msg.find(" at line "), std::string::npos) << msg;
    EXPECT_NE(msg.find("; moved to " + file("settings.json.corrupt-1700000000").string() + ", starting from defaults"),
              std::string::npos);
    // The token of the defaults is empty, so a fresh settings.json is written at once.
    EXPECT_TRUE(exists("settings.json"));
  }
}

TEST_F(OpenTest, CorruptWarningDoesNotLeakQuotedValues) {
  put("settings.json", "{\"obs\": {\"password\": \"s3cret\"}, \"maxQueue\": \"hunter2\"}");
  log::Capture logs;
  open();
  ASSERT_EQ(logs.count(log::Level::warn, "is corrupt"), 1u);
  EXPECT_EQ(logs.records().at(0).message.find("hunter2"), std::string::npos) << logs.records().at(0).message;
  // A word read where an enumeration stands is quoted in backticks, not double quotes.
  put("settings.json", "{\"streamApp\": \"hunter3\"}");
  logs.clear();
  open();
  ASSERT_EQ(logs.count(log::Level::warn, "is corrupt (unknown variant `"), 1u);
  EXPECT_EQ(logs.records().at(0).message.find("hunter3"), std::string::npos) << logs.records().at(0).message;
}

TEST_F(OpenTest, ClockBefore1970MovesAsideWithZero) {
  clock.set_wall_ms(-86'400'000);
  put("library.json", "{}");
  open();
  EXPECT_EQ(corrupt_files(data()), Names{"library.json.corrupt-0"});
}

TEST_F(OpenTest, OlderSettingsAreMigrated) {
  struct Case {
    std::string json;
    StreamAudio stream;
    std::optional<std::string> stream_device;
    bool monitor;
    std::optional<std::string> monitor_device;
    float monitor_volume;
  };
  const Case cases[] = {
      {R"({"output":"both","localDevice":"Speakers"})", StreamAudio::Overlay, {}, true, "Speakers", 0.6f},
      // The old local volume is what the streamer heard: it becomes the monitor's.
      {R"({"output":"both","localVolume":0.3})", StreamAudio::Overlay, {}, true, {}, 0.3f},
      {R"({"output":"local","localDevice":"Cable","localVolume":0.3})", StreamAudio::Device, "Cable", false, {}, 0.6f},
      {R"({"output":"local","localVolume":0.3})", StreamAudio::Device, {}, false, {}, 0.6f},
      {R"({"output":"overlay","localVolume":0.3})", StreamAudio::Overlay, {}, false, {}, 0.6f},
      {R"({"audio":{"monitor":false},"output":"both"})", StreamAudio::Overlay, {}, false, {}, 0.6f},
      {R"({"localDevice":"X"})", StreamAudio::Overlay, {}, true, {}, 0.6f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    fs::remove_all(data());
    put("settings.json", c.json);
    auto a = store_get_settings(*open()).audio;
    EXPECT_EQ(a.stream, c.stream);
    EXPECT_EQ(a.stream_device, c.stream_device);
    EXPECT_EQ(a.monitor, c.monitor);
    EXPECT_EQ(a.monitor_device, c.monitor_device);
    EXPECT_FLOAT_EQ(a.monitor_volume, c.monitor_volume);
    EXPECT_TRUE(corrupt_files(data()).empty());
  }
}

TEST_F(OpenTest, StreamAppIsInferredOnlyWhenAbsent) {
  const std::pair<std::string, StreamApp> cases[] = {
      {R"({})", StreamApp::Other},
      {R"({"obs":{"password":""}})", StreamApp::Other},
      {R"({"obs":{"password":"x"}})", StreamApp::Obs},
      {R"({"streamApp":"meld","obs":{"password":"x"}})", StreamApp::Meld},
  };
  for (const auto& [json, app] : cases) {
    SCOPED_TRACE(json);
    fs::remove_all(data());
    put("settings.json", json);
    EXPECT_EQ(store_get_settings(*open()).stream_app, app);
  }
}

TEST_F(OpenTest, RepeatedKeyInAFileTakesTheLastOccurrence) {
  put("settings.json", R"({"maxQueue": 3, "maxQueue": 7})");
  put("library.json", R"([{"id": "a", "name": "one", "name": "two"}])");
  auto store = open();
  EXPECT_EQ(store_get_settings(*store).max_queue, 7u);
  ASSERT_EQ(store_get_items(*store).size(), 1u);
  EXPECT_EQ(store_get_items(*store)[0].name, "two");
  EXPECT_TRUE(corrupt_files(data()).empty());
}

TEST_F(OpenTest, SpacesTokenSurvivesAndPresentTokenIsNotRewritten) {
  put("settings.json", R"({"remote":{"enabled":true,"token":"   "}})");
  auto before = get("settings.json");
  auto store = open();
  EXPECT_EQ(store_get_settings(*store).remote.token, "   ");
  EXPECT_EQ(get("settings.json"), before);
}

TEST_F(OpenTest, DamagedLibraryIsMovedAsideAndStartsEmpty) {
  const std::string cases[] = {
      R"({"id": "a"})",                          // an object, not an array
      R"([{"id": "a"}, {"cooldownSecs": -1}])",  // one card fails both readers
      "[{\"id\": \"a\"}",                        // cut short
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    fs::remove_all(data());
    put("library.json", text);
    log::Capture logs;
    auto store = open();
    EXPECT_TRUE(store_get_items(*store).empty());
    EXPECT_EQ(corrupt_files(data()), Names{"library.json.corrupt-1700000000"});
    EXPECT_EQ(logs.count(log::Level::warn, "library.json is corrupt ("), 1u);
    EXPECT_FALSE(exists("library.json"));
  }
}

// A small library cut at every length, or with a byte changed, opens whatever it holds: a
// whole file is read, a damaged one moved aside with its bytes as they were. Files of 16 to 29
// bytes once stopped the start (the read asked for the string's room, not the file's size).
TEST_F(OpenTest, SmallLibraryOpensAtEveryLengthAndWithChangedBytes) {
  std::string whole;
  {
    auto store = open();
    ASSERT_TRUE(store_save_item(*store, card("a", "a.mp3")));
    whole = get("library.json");
  }
  std::vector<std::string> texts = {R"({"not":"a list"})", "[" + std::string(14, ' ') + "]"};
  for (std::size_t n = 0; n <= whole.size(); ++n) texts.push_back(whole.substr(0, n));
  for (std::size_t at : {std::size_t{0}, std::size_t{1}, std::size_t{4}, whole.size() / 2, whole.size() - 1}) {
    std::string flipped = whole;
    flipped[at] = static_cast<char>(flipped[at] ^ 0x20);
    texts.push_back(flipped);
  }
  for (const auto& text : texts) {
    SCOPED_TRACE(::testing::Message() << text.size() << " bytes: " << text);
    // settings.json stays, with its token: nothing but the library is in question.
    for (const auto& name : corrupt_files(data())) fs::remove(file(name));
    put("library.json", text);
    auto r = store_open(data(), clock);
    ASSERT_TRUE(r) << r.error().display();
    const auto& moved = (*r)->opened().set_aside;
    EXPECT_TRUE((*r)->opened().library_file_found);
    if (exists("library.json")) {
      EXPECT_TRUE(moved.empty());
      EXPECT_EQ(get("library.json"), text);
    } else {
      ASSERT_EQ(moved.size(), 1u);
      EXPECT_EQ(moved[0].file, file("library.json"));
      EXPECT_EQ(moved[0].kept, file("library.json.corrupt-1700000000"));
      EXPECT_EQ(get("library.json.corrupt-1700000000"), text);
      EXPECT_TRUE(store_get_items(**r).empty());
    }
  }
}

// What the open moved aside is kept for the status, in order; a first run finds no library file.
TEST_F(OpenTest, TheOpenReportsWhatItMovedAside) {
  {
    auto store = open();
    EXPECT_FALSE(store->opened().library_file_found);
    EXPECT_TRUE(store->opened().set_aside.empty());
  }
  put("settings.json", "{");
  put("library.json", "[");
  put("trash.json", "{}");
  auto store = open();
  EXPECT_TRUE(store->opened().library_file_found);
  const std::string kept = ".corrupt-1700000000";
  std::vector<SetAsideFile> want = {{file("settings.json"), file("settings.json" + kept)},
                                    {file("library.json"), file("library.json" + kept)},
                                    {file("trash.json"), file("trash.json" + kept)}};
  // The first open saved its last good copy; a file that shows nothing of itself cannot tell
  // whether the copy is of its own version, so the copy fills every setting, told as such.
  auto got = store->opened().set_aside;
  ASSERT_EQ(got.size(), want.size());
  EXPECT_EQ(got[0].recovered, Recovered::some);
  EXPECT_TRUE(got[0].reset.empty());
  EXPECT_EQ(got[0].from_copy.size(), 40u);
  got[0] = want[0];
  EXPECT_EQ(got, want);
}

// A save cut short leaves its temporary file; the next start removes each one, in the data
// folder and the media folder (a stage background's), but never a file a card names.
TEST_F(OpenTest, LeftoverTemporaryFilesAreRemoved) {
  { ASSERT_TRUE(open()); }
  const Names temps = {"settings.json.tmp",
                       "library.json.tmp",
                       "trash.json.tmp",
                       "pack-played.json.tmp",
                       "pack-defaults.json.tmp",
                       "settings.json.bak.tmp",
                       "media/stage-background-ab.jpg.tmp",
                       "media/trune-fx-neon.wav.tmp"};
  for (const auto& name : temps) put(name, "partial");
  put("library.json", R"([{"id":"a","sound":{"file":"keep.tmp"}}])");
  put("media/keep.tmp", "a media file a card names is the streamer's");
  ASSERT_TRUE(open());
  for (const auto& name : temps) EXPECT_FALSE(exists(name)) << name;
  EXPECT_TRUE(fs::exists(media() / "keep.tmp"));
}

TEST_F(OpenTest, ModOnlyTriggersAreRewritten) {
  put("library.json", R"([{"id":"a","triggers":[
      {"type":"chatCommand","command":"!a","roles":["vip"],"modOnly":true},
      {"type":"chatCommand","command":"!b","roles":["vip"],"modOnly":false}]},
    {"id":"b","triggers":[{"type":"chatCommand","command":"!c","roles":["vip"],"mod\u004Fnly":true}]}])");
  auto items = store_get_items(*open());
  ASSERT_EQ(items.size(), 2u);
  ASSERT_EQ(items[0].triggers.size(), 2u);
  EXPECT_EQ(std::get<trigger::ChatCommand>(items[0].triggers[0]).roles, std::vector<Role>{Role::Mod});
  EXPECT_EQ(std::get<trigger::ChatCommand>(items[0].triggers[1]).roles, std::vector<Role>{Role::Vip});
  // The key spelt with an escape is the same key.
  ASSERT_EQ(items[1].triggers.size(), 1u);
  EXPECT_EQ(std::get<trigger::ChatCommand>(items[1].triggers[0]).roles, std::vector<Role>{Role::Mod});
}

// Either mark alone sends the file to the rewrite, wherever it falls against the scan's 16-byte
// steps and its last, shorter piece (trailing blanks move it).
TEST_F(OpenTest, EitherMarkAloneIsFoundAnywhereInTheFile) {
  for (const std::string key : {"modOnly", "mod\\u004Fnly"}) {
    for (std::size_t pad = 0; pad < 17; ++pad) {
      put("library.json", R"([{"id":"a","triggers":[{"type":"chatCommand","command":"!a","roles":["vip"],")" + key +
                              R"(":true}]}])" + std::string(pad, ' '));
      auto items = store_get_items(*open());
      ASSERT_EQ(items.size(), 1u);
      ASSERT_EQ(items[0].triggers.size(), 1u);
      EXPECT_EQ(std::get<trigger::ChatCommand>(items[0].triggers[0]).roles, std::vector<Role>{Role::Mod})
          << key << " " << pad;
    }
  }
}

// A library written with \u escapes (as writers that keep to ASCII do) goes straight into cards
// and reads as the value route reads it; only a spelling of "modOnly" needs the value route's
// rewrite. Bad escapes fail both routes, as they fail an independent reader.
TEST(LibraryEscapes, TextRouteReadsAsTheValueRoute) {
  struct Case {
    std::string card;  // one card object
    bool text_route;
  } cases[] = {
      {R"({"id":"a","name":"caf\u00e9 \u00C9T\u00c9"})", true},
      {R"({"id":"a","name":"\ud83d\ude00 grin \uD83C\uDF89"})", true},
      {R"({"id":"a","name":"\u0041\u0062 \u0000 \u001f"})", true},
      {R"({"id":"a","name":"tab\t \"q\" back\\slash \/ \u002F"})", true},
      {R"({"id":"a","name":"\\u0041 stays as written"})", true},
      {R"({"id":"a","n\u0061me":"escaped key","t\u0061gs":["\u00fc"]})", true},
      {R"({"id":"a","name":"mod\u004fnlyx"})", true},
      {R"({"id":"a","name":"x","emoji":"\u2764\ufe0f"})", true},
      {R"({"id":"a","triggers":[{"type":"chatCommand","command":"!a","roles":["vip"],"mod\u004fnly":true}]})", false},
      {R"({"id":"a","triggers":[{"type":"chatCommand","command":"!a","roles":["vip"],)"
       R"("\u006d\u006f\u0064\u004f\u006e\u006c\u0079":true}]})",
       false},
      {R"({"id":"a","name":"\u006dodOnly"})", false},  // a value alike is left to the value route too
      {R"({"id":"a","name":"\udc00 lone trailing"})", true},
      {R"({"id":"a","name":"\ud83d"})", true},
      {R"({"id":"a","name":"\ud83d\u0041"})", true},
      {R"({"id":"a","name":"\ud83dx"})", true},
      {R"({"id":"a","name":"\u12g4"})", true},
      {R"({"id":"a","name":"\u12"})", true},
      {R"({"id":"a","name":"\x41"})", true},
  };
  for (const auto& c : cases) {
    const std::string text = "[" + c.card + "]";
    SCOPED_TRACE(text);
    EXPECT_EQ(library_text_route_fits(text), c.text_route);
    auto by_text = read_library_text(text);
    auto value = json::parse(text);
    json::Expected<std::vector<Item>> by_value =
        value ? (migrate_mod_only(*value), read_library_owned(std::move(*value)))
              : json::Expected<std::vector<Item>>(json::unexpected(value.error()));
    const auto reference = nlohmann::json::parse(text, nullptr, false);
    if (reference.is_discarded()) {
      EXPECT_FALSE(by_text);
      EXPECT_FALSE(by_value);
      continue;
    }
    ASSERT_TRUE(by_value) << by_value.error().log_text();
    if (!c.text_route) continue;
    ASSERT_TRUE(by_text) << by_text.error().log_text();
    EXPECT_EQ(*by_text, *by_value);
    EXPECT_EQ(by_text->at(0).name, reference[0].value("name", std::string()));
  }
}

TEST_F(OpenTest, PackPlayedIdsFormASetAndBadFileIsMovedAside) {
  put("pack-played.json", R"(["pack-a", "pack-b", "pack-a"])");
  EXPECT_EQ(store_copy_played_pack_ids(*open()), (IdSet{"pack-a", "pack-b"}));
  put("pack-played.json", R"(["pack-a", 5])");
  EXPECT_TRUE(store_copy_played_pack_ids(*open()).empty());
  EXPECT_EQ(corrupt_files(data()), Names{"pack-played.json.corrupt-1700000000"});
}

TEST_F(OpenTest, LastRunTrashDeletesUnusedMediaOnlyInsideTheMediaFolder) {
  put("library.json", R"([{"id":"a","sound":{"file":"kept.mp3"}}])");
  put("media/kept.mp3", "k");
  put("media/gone.mp3", "g");
  put("media/gone.png", "g");
  put("trash.json", R"(["kept.mp3", "gone.mp3", "../settings.json", "gone.png", "missing.ogg"])");
  put("settings.json", R"({"remote":{"token":"tok"}})");
  log::Capture logs;
  open();
  EXPECT_TRUE(fs::exists(media() / "kept.mp3"));
  EXPECT_FALSE(fs::exists(media() / "gone.mp3"));
  EXPECT_FALSE(fs::exists(media() / "gone.png"));
  EXPECT_TRUE(exists("settings.json"));
  EXPECT_FALSE(exists("trash.json"));
  EXPECT_TRUE(logs.contains(log::Level::warn, "refusing to delete media named \"../settings.json\""));
}

TEST_F(OpenTest, UnreadableTrashIsKeptForTheNextStart) {
  fs::create_directories(file("trash.json"));  // reading a folder fails like a denied read
  put("media/x.mp3", "x");
  log::Capture logs;
  ASSERT_TRUE(open());
  EXPECT_EQ(logs.count(log::Level::warn, "reading " + file("trash.json").string()), 1u);
  EXPECT_TRUE(fs::exists(file("trash.json")));
  EXPECT_TRUE(fs::exists(media() / "x.mp3"));
}

// After the open, the media files the app made that nothing names go (an old stage background, a
// save's ".tmp" file), and so do those a damaged trash list still names; a file no card names
// yet but that the app did not make stays. With the library set aside as damaged, nothing goes:
// its kept copy may bring back cards that name them.
TEST_F(OpenTest, MediaNothingNamesAreRemoved) {
  put("library.json",
      R"([{"id":"a","sound":{"file":"used.wav"},"visual":{"source":{"type":"file","file":"used.png","kind":"image"}}}])");
  put("settings.json", R"({"stage":{"previewImage":"stage-background-ab.jpg"}})");
  put("trash.json", "[\n  \"deleted.wav\",\n  \"used.wav\",\n  \"gone");  // damaged: what still reads counts
  for (const char* n : {"used.wav", "used.png", "stage-background-ab.jpg", "stage-background-old.jpg", "deleted.wav",
                        "gone.wav", "loose.mp3", "trune-test-tone.wav", "cut.wav.tmp"})
    put(std::string("media/") + n, n);
  fs::create_directories(media() / "a-folder");
  {
    auto store = open();
    ASSERT_TRUE(store);
  }
  Names left;
  for (const auto& e : fs::directory_iterator(media())) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (Names{"a-folder", "gone.wav", "loose.mp3", "stage-background-ab.jpg", "trune-test-tone.wav",
                         "used.png", "used.wav"}));

  // A damaged library's cards that still read name their media until they can no longer come back.
  put("library.json", "[\n  {\"id\":\"k\",\"sound\":{\"file\":\"loose.mp3\"}},\n  {\"id\":");
  put("trash.json", "[\n  \"loose.mp3\",\n  \"gone.wav\",");
  put("media/stage-background-old.jpg", "o");
  auto store = open();
  ASSERT_TRUE(store);
  EXPECT_EQ(store->opened().set_aside.at(0).whole_cards, 1u);
  for (const char* n : {"loose.mp3", "used.wav"}) EXPECT_TRUE(fs::exists(media() / n)) << n;
  for (const char* n : {"gone.wav", "stage-background-old.jpg"}) EXPECT_FALSE(fs::exists(media() / n)) << n;
}

// A library file far larger than any library is refused unread and left exactly where it is.
TEST_F(OpenTest, OversizedLibraryIsRefusedAndKept) {
  put("library.json", "[");
  fs::resize_file(file("library.json"), kMaxLibraryBytes + 1);  // sparse: no disk, no memory
  auto r = store_open(data(), clock);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "reading " + file("library.json").string());
  EXPECT_NE(r.error().display().find("more than the 64 MiB a library can be"), std::string::npos)
      << r.error().display();
  EXPECT_EQ(fs::file_size(file("library.json")), kMaxLibraryBytes + 1);
  EXPECT_TRUE(corrupt_files(data()).empty());
}

// An import cut short after its save leaves files that cards name in the staging folder: they
// move into the media folder; the rest there were never named by a saved card and go. Nothing
// of the media folder itself is touched.
TEST_F(OpenTest, InterruptedImportIsFinishedOrRemoved) {
  put("library.json",
      R"([{"id":"a","sound":{"file":"saved.wav"},"visual":{"source":{"type":"file","file":"saved.png","kind":"image"}}}])");
  put(".importing/saved.wav", "s");
  put(".importing/orphan.wav", "o");
  put("media/saved.png", "p");
  put("media/loose.mp3", "l");
  auto store = open();
  ASSERT_TRUE(store);
  EXPECT_EQ(qb::testing::read_file(media() / "saved.wav"), "s");
  EXPECT_TRUE(fs::exists(media() / "saved.png"));
  EXPECT_TRUE(fs::exists(media() / "loose.mp3"));
  EXPECT_FALSE(fs::exists(media() / "orphan.wav"));
  EXPECT_FALSE(exists(".importing"));
}

// A data folder that cannot be written opens whatever the settings hold (here no token, which
// the open would otherwise save at once); it serves with a token for this run, and saves fail
// saying why.
TEST_F(OpenTest, ReadOnlyFolderOpensAndSavesSayWhyTheyFail) {
  for (bool with_media : {true, false}) {
    SCOPED_TRACE(with_media ? "media folder there" : "no media folder");
    fs::remove_all(data());
    fs::create_directories(with_media ? media() : data());
    put("library.json", R"([{"id":"a"}])");
    auto failed = ::qb::testing::in_read_only_view(data(), [&]() -> std::string {
      auto store = store_open(data(), clock);
      if (!store) return "open failed: " + store.error().display();
      if (store_get_settings(**store).remote.token.size() != kRemoteTokenLength) return "no token";
      if (!store_get_item(**store, "a")) return "library not read";
      auto saved = store_save_item(**store, card("b"));
      if (saved) return "a save went through";
      if (saved.error().display() != "writing " + file("library.json.tmp").string() + ": Read-only file system")
        return "save error: " + saved.error().display();
      return "";
    });
    if (!failed) GTEST_SKIP() << "no user namespaces here";
    EXPECT_EQ(*failed, "");
    EXPECT_FALSE(exists("settings.json"));
  }
}

TEST_F(OpenTest, UnusableFilesFailTheOpen) {
  qb::testing::write_file(data(), "");  // the data folder is a file
  auto r = store_open(data(), clock);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "creating " + media().string());

  fs::remove(data());
  fs::create_directories(file("library.json"));  // exists but cannot be read
  r = store_open(data(), clock);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "reading " + file("library.json").string());
}

}  // namespace
}  // namespace qb::store::testing
