// The import commands through the router, as the page calls them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>

#include "commands/cards.hpp"
#include "commands/command_world.hpp"
#include "files/files.hpp"
#include "json/write.hpp"
#include "opus_webm/webm_writer.hpp"
#include "store/data/store.hpp"
#include "store/item/item_json.hpp"
#include "testing/eventually.hpp"

namespace qb::commands {
namespace {

std::string paths_arg(const std::vector<std::filesystem::path>& paths) {
  json::Value list = json::Value::array();
  for (const auto& p : paths) list.push_back(p.string());
  json::Value args = json::Value::object();
  args["paths"] = std::move(list);
  return json::to_compact(args);
}

// A whole WAV of `ms` milliseconds of silence, 16-bit mono at 8 kHz.
std::string silent_wav(std::uint32_t ms) {
  const std::uint32_t data = ms * 16;
  auto u32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  std::string h = "RIFF" + u32(36 + data) + "WAVEfmt " + u32(16);
  h += std::string{1, 0, 1, 0} + u32(8000) + u32(16000) + std::string{2, 0, 16, 0};
  return h + "data" + u32(data) + std::string(data, '\0');
}

// A tone of `ms` milliseconds, 16-bit mono at 8 kHz, at a tenth of full scale: loud enough to level.
std::string tone_wav(std::uint32_t ms) {
  std::string wav = silent_wav(ms);
  for (std::size_t i = 0; i < ms * 8; ++i) {
    const auto v = static_cast<std::int16_t>(3277 * std::sin(2 * 3.14159265358979 * 440 * double(i) / 8000));
    wav[44 + 2 * i] = char(v & 0xff);
    wav[45 + 2 * i] = char((v >> 8) & 0xff);
  }
  return wav;
}

// After a damaged start, the sounds no card names come back as cards an import of the same files
// makes: its emoji and volume at once, then, measured in the background, the length and the
// levelling gain, each card shown on the board as it is measured.
TEST(OrphanSoundsCommand, CardsGetTheLengthAndGainAPlainImportGives) {
  testing::CommandWorld w;
  w.state->runtime = &w.runtime;
  const std::filesystem::path data = w.dir.path();
  testing::write_file(data / "media" / "air-horn-0a1b2c3d.wav", tone_wav(800));
  testing::write_file(data / "media" / "bruh-0a1b2c3d.wav", tone_wav(300));
  testing::write_file(data / "library.json", "[{\"id\":");
  auto reopened = store::store_open(data, w.clock);
  ASSERT_TRUE(reopened) << reopened.error().display();
  w.store = *reopened;
  w.state->store = w.store;
  const auto emitted = [&] { return w.desktop->events.count("library"); };
  const std::size_t before = emitted();
  auto added = w.call("add_orphan_sounds");
  ASSERT_TRUE(added.ok) << added.value;
  ASSERT_EQ(json::parse(added.value)->find("items")->as_array().size(), 2u);

  // The same files imported as a streamer imports them, into a folder of their own.
  testing::CommandWorld plain;
  auto folder = plain.dir.path() / "in";
  std::filesystem::create_directories(folder);
  testing::write_file(folder / "air-horn.wav", tone_wav(800));
  testing::write_file(folder / "bruh.wav", tone_wav(300));
  auto import = plain.call("import_files", paths_arg({folder / "air-horn.wav", folder / "bruh.wav"}));
  ASSERT_TRUE(import.ok) << import.value;
  const auto imported = store::store_get_items(*plain.store);
  ASSERT_EQ(imported.size(), 2u);

  const auto measured = [&] {
    for (const auto& c : store::store_get_items(*w.store))
      if (!c.sound || c.sound->duration_ms == 0) return false;
    return true;
  };
  ASSERT_TRUE(testing::eventually(measured));
  for (const auto& want : imported) {
    SCOPED_TRACE(want.name);
    // Named after the file without the suffix the media folder's copy took: "air-horn" as "air horn".
    std::string name = want.name;
    std::replace(name.begin(), name.end(), '-', ' ');
    const auto got = store::store_get_named_item(*w.store, name);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->emoji, want.emoji);
    EXPECT_EQ(got->sound->volume, want.sound->volume);
    EXPECT_EQ(got->sound->duration_ms, want.sound->duration_ms);
    EXPECT_EQ(got->sound->gain_db, want.sound->gain_db);
    EXPECT_NE(want.sound->gain_db, 0.0f) << "the tone is levelled";
  }
  EXPECT_EQ(store::store_get_named_item(*w.store, "air horn")->sound->duration_ms, 800u);
  // The card list went to the windows at the press and again with each measured card.
  EXPECT_TRUE(testing::eventually([&] { return emitted() >= before + 3; }));
}

// A library made unreadable, so that the start offers the media folder's `files` as cards.
std::shared_ptr<store::Store> damaged_start_with(testing::CommandWorld& w, const std::filesystem::path& data,
                                                 const std::vector<std::pair<std::string, std::string>>& files) {
  for (const auto& [name, bytes] : files) testing::write_file(data / "media" / name, bytes);
  testing::write_file(data / "library.json", "[{\"id\":");
  auto reopened = store::store_open(data, w.clock);
  if (!reopened) ADD_FAILURE() << reopened.error().display();
  w.store = *reopened;
  w.state->store = w.store;
  return w.store;
}

// The cards a plain import of the same files makes, by the name the media folder's copy gives.
std::map<std::string, Item> plainly_imported(const std::vector<std::pair<std::string, std::string>>& files) {
  testing::CommandWorld plain;
  auto folder = plain.dir.path() / "in";
  std::filesystem::create_directories(folder);
  std::vector<std::filesystem::path> paths;
  for (const auto& [name, bytes] : files) {
    // "air-horn-0a1b2c3d.wav" was "air-horn.wav" when it was brought in.
    const std::filesystem::path copy(name);
    const std::string stem = copy.stem().string();
    paths.push_back(folder /
                    (stem.substr(0, stem.size() - std::string("-0a1b2c3d").size()) + copy.extension().string()));
    testing::write_file(paths.back(), bytes);
  }
  auto import = plain.call("import_files", paths_arg(paths));
  EXPECT_TRUE(import.ok) << import.value;
  std::map<std::string, Item> by_name;
  for (auto& c : store::store_get_items(*plain.store)) {
    std::string name = c.name;
    std::replace(name.begin(), name.end(), '-', ' ');
    by_name.emplace(name, std::move(c));
  }
  return by_name;
}

// A WebM video with a picture track and an Opus soundtrack of `ms` milliseconds.
std::string video_with_sound(int ms) {
  qb::testing::WebmSpec spec;
  spec.duration_ms = ms;
  spec.amplitude = 0.1;
  spec.video_track = true;
  const auto bytes = qb::testing::build_webm(spec).bytes;
  return std::string(bytes.begin(), bytes.end());
}

// Killed just after "Add them as memes", before any card's measure was saved: the next start
// measures each card, so every one has the length and level a plain import of the file gives,
// the video its soundtrack.
TEST(OrphanSoundsCommand, AKillBeforeTheMeasuresLandIsMendedAtTheNextStart) {
  const std::vector<std::pair<std::string, std::string>> files = {{"air-horn-0a1b2c3d.wav", tone_wav(800)},
                                                                  {"bruh-0a1b2c3d.wav", tone_wav(300)},
                                                                  {"wow-0a1b2c3d.wav", tone_wav(500)},
                                                                  {"clip-0a1b2c3d.webm", video_with_sound(600)}};
  testing::TempDir data{"qb-orphan-kill"};
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    testing::CommandWorld w;
    w.state->runtime = &w.runtime;
    auto store = damaged_start_with(w, data.path(), files);
    if (!store) _exit(2);
    // Every library save after the add's own waits until the kill: no measure reaches the disk.
    std::atomic<int> saves{0};
    files::StepHookGuard hold([&](files::Step step, const std::filesystem::path&, const std::filesystem::path& to) {
      if (step == files::Step::rename && to.filename() == "library.json" && ++saves > 1) ::pause();
      return 0;
    });
    auto added = w.call("add_orphan_sounds");
    const char ack = added.ok ? 'a' : 'x';
    if (::write(fds[1], &ack, 1) != 1) _exit(5);
    for (;;) ::pause();
  }
  ::close(fds[1]);
  char ack = 0;
  ASSERT_EQ(::read(fds[0], &ack, 1), 1);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(fds[0]);
  ASSERT_EQ(ack, 'a') << "the add was answered";

  // The next start, on the folder the kill left.
  testing::CommandWorld w;
  auto reopened = store::store_open(data.path(), w.clock);
  ASSERT_TRUE(reopened) << reopened.error().display();
  w.store = *reopened;
  w.state->store = w.store;
  ASSERT_EQ(store::store_get_items(*w.store).size(), files.size());
  {
    // Measured together: the library is written once for them, not once a card.
    std::atomic<int> writes{0};
    files::StepHookGuard count([&](files::Step step, const std::filesystem::path&, const std::filesystem::path& to) {
      if (step == files::Step::rename && to.filename() == "library.json") ++writes;
      return 0;
    });
    commands::measure_unlevelled_library(w.state);
    EXPECT_EQ(writes.load(), 1);
  }

  const auto imported = plainly_imported(files);
  ASSERT_EQ(imported.size(), files.size());
  ASSERT_TRUE(imported.at("clip").sound) << "the video's soundtrack";
  for (const auto& [name, want] : imported) {
    SCOPED_TRACE(name);
    const auto got = store::store_get_named_item(*w.store, name);
    ASSERT_TRUE(got);
    ASSERT_TRUE(got->sound);
    EXPECT_EQ(got->sound->duration_ms, want.sound->duration_ms);
    EXPECT_EQ(got->sound->gain_db, want.sound->gain_db);
    EXPECT_NE(got->sound->duration_ms, 0u);
  }
}

// A card the streamer changes while its sound is being measured keeps what they made; a card
// beside it, left alone, is measured.
TEST(OrphanSoundsCommand, AMeasureLandingAfterTheStreamersChangeKeepsTheirSound) {
  struct Case {
    const char* name;
    std::function<void(Item&)> change;
    bool measured;  // the measure still lands on what they kept
  };
  const std::vector<Case> cases = {
      {"another sound attached", [](Item& c) { c.sound->file = "other-0a1b2c3d.wav"; }, false},
      {"a level of their own", [](Item& c) { c.sound->gain_db = -3.0f; }, false},
      {"the sound removed", [](Item& c) { c.sound.reset(); }, false},
      {"the volume turned down", [](Item& c) { c.sound->volume = 0.3f; }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::CommandWorld w;
    damaged_start_with(w, w.dir.path(),
                       {{"air-horn-0a1b2c3d.wav", tone_wav(800)},
                        {"other-0a1b2c3d.wav", tone_wav(200)},
                        {"bruh-0a1b2c3d.wav", tone_wav(300)}});
    // The store's add alone: the measure is the test's.
    auto added = store::store_add_orphan_sounds(*w.store);
    ASSERT_TRUE(added);
    const auto card = store::store_get_named_item(*w.store, "air horn");
    ASSERT_TRUE(card);
    std::optional<Item> theirs;
    commands::measure_unlevelled_cards(w.state, *added, [&](const Item& measuring) -> std::optional<SoundSpec> {
      if (measuring.id == card->id) {
        Item now = *store::store_get_item(*w.store, card->id);
        c.change(now);
        auto saved = store::store_save_item(*w.store, now);
        EXPECT_TRUE(saved);
        theirs = *saved;
      }
      SoundSpec measured = *measuring.sound;
      measured.duration_ms = 800;
      measured.gain_db = 5.0f;
      return measured;
    });
    const Item after = *store::store_get_item(*w.store, card->id);
    Item want = *theirs;
    if (c.measured) {
      want.sound->duration_ms = 800;
      want.sound->gain_db = 5.0f;
    }
    EXPECT_EQ(after.sound, want.sound);
    const auto beside = store::store_get_named_item(*w.store, "bruh");
    ASSERT_TRUE(beside && beside->sound);
    EXPECT_EQ(beside->sound->duration_ms, 800u) << "the card left alone is measured";
  }
}

TEST(ImportFilesCommand, AnswersCardsAndErrors) {
  testing::CommandWorld w;
  auto empty = w.call("import_files", R"({"paths":[]})");
  EXPECT_TRUE(empty.ok);
  EXPECT_EQ(empty.value, R"({"items":[],"errors":[]})");

  auto folder = w.dir.path() / "in";
  std::filesystem::create_directories(folder);
  for (const char* n : {"a.wav", "b.wav"}) testing::write_file(folder / n, silent_wav(50));
  testing::write_file(folder / "a.png", "x");
  auto txt = folder.parent_path() / "notes.txt";
  testing::write_file(txt, "t");
  auto r = w.call("import_files", paths_arg({folder, txt}));
  ASSERT_TRUE(r.ok) << r.value;
  auto v = json::parse(r.value);
  ASSERT_EQ(v->find("items")->as_array().size(), 2u);
  EXPECT_EQ(json::to_compact(*v->find("errors")),
            R"(["err.import.unsupported{\"name\":\"notes.txt\",\"ext\":\"txt\"}"])");
  EXPECT_EQ(w.signals->signals(),
            (std::vector<std::string>{R"(card.added {"from":"import"})", R"(card.added {"from":"import"})"}));
  EXPECT_EQ(store::store_get_items(*w.store).size(), 2u);

  auto two_bad = w.call("import_files", paths_arg({txt, folder / "c.doc"}));
  EXPECT_FALSE(two_bad.ok);
  EXPECT_EQ(two_bad.value, R"("err.import.unsupported{\"name\":\"notes.txt\",\"ext\":\"txt\"}; )"
                           R"(err.import.unsupported{\"name\":\"c.doc\",\"ext\":\"doc\"}")");
}

TEST(ImportFilesCommand, OversizeFileCopiesNothing) {
  testing::CommandWorld w;
  auto big = w.dir.path() / "big.mp3";
  testing::write_file(big, "");
  std::filesystem::resize_file(big, 52'428'801);
  auto r = w.call("import_files", paths_arg({big}));
  EXPECT_EQ(r.value, R"("err.import.tooLarge{\"name\":\"big\",\"limit\":\"50\"}")");
  EXPECT_TRUE(std::filesystem::is_empty(w.store->media_dir()));
}

TEST(AttachFileCommand, AnswersTheSavedCard) {
  testing::CommandWorld w;
  Item c;
  c.id = "c";
  ASSERT_TRUE(store::store_save_item(*w.store, c));
  auto pic = w.dir.path() / "p.png";
  testing::write_file(pic, "p");
  auto r = w.call("attach_file", R"({"id":"c","path":")" + pic.string() + R"("})");
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_NE(r.value.find(R"("visual":{"source":{"type":"file")"), std::string::npos) << r.value;
  EXPECT_EQ(w.call("attach_file", R"({"id":"zz","path":"x.png"})").value, R"("unknown item zz")");
  auto text = w.dir.path() / "broken.mp3";
  testing::write_file(text, "text");
  EXPECT_EQ(w.call("attach_file", R"({"id":"c","path":")" + text.string() + R"("})").value,
            R"("err.import.notSound{\"name\":\"broken.mp3\"}")");
}

}  // namespace
}  // namespace qb::commands

namespace qb::commands {
namespace {

TEST(PackCommands, ListInstallAndRemovable) {
  testing::CommandWorld w;
  auto res = w.dir.path() / "res";
  testing::ScopedEnv env("QUIBBET_RESOURCE_DIR", res.string());
  auto packs = res / "packs";
  std::filesystem::create_directories(packs / "media");
  EXPECT_EQ(w.call("list_packs").value, "[]");
  testing::write_file(packs / "media" / "s.wav", "s");
  testing::write_file(packs / "index.json",
                      R"([{"id":"starter","name":"S","nameEn":"S","emoji":"E","languages":[],"description":"d",)"
                      R"("memes":[{"itemId":"pack-s","name":"S","emoji":"e","file":"s.wav"}]}])");
  testing::write_file(packs / "starter.json", R"([{"id":"pack-s","name":"S","sound":{"file":"s.wav"}}])");

  EXPECT_EQ(w.call("pack_items", R"({"id":"nope"})").value, R"("unknown pack \"nope\"")");
  EXPECT_NE(w.call("pack_items", R"({"id":"starter"})").value.find(R"("cooldownSecs":10)"), std::string::npos);
  auto installed = w.call("install_pack", R"({"id":"starter","itemIds":null})");
  ASSERT_TRUE(installed.ok) << installed.value;
  EXPECT_NE(installed.value.find(R"("id":"pack-s")"), std::string::npos);
  EXPECT_EQ(w.signals->signals(),
            (std::vector<std::string>{R"(card.added {"from":"library"})", R"(pack.installed {"pack":"starter"})"}));
  EXPECT_EQ(w.call("install_pack", R"({"id":"starter"})").value, "[]");
  EXPECT_TRUE(w.call("list_packs").value.ends_with(R"("installed":1}])"));
  EXPECT_EQ(w.call("pack_removable", R"({"id":null,"protected":[]})").value, R"(["pack-s"])");
  EXPECT_EQ(w.call("pack_removable", R"({"protected":["pack-s"]})").value, "[]");
}

}  // namespace
}  // namespace qb::commands
