// Importing files, folders and ZIP archives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fixture.hpp"
#include "import/import_paths.hpp"
#include "log/log.hpp"
#include "opus_webm/webm_writer.hpp"
#include "store/data/store.hpp"

namespace qb::import {
namespace {

using testing::ImportTest;
using testing::wav_bytes;
namespace fs = std::filesystem;

// Runs import_paths against a real store in a temporary folder and compares its answer with what
// is left on disk. The tests build sources under src() and pass them through run(), then check the
// cards, the error lines and the files that reached the media folder. Sources lie apart from that
// folder, so media_files() counts what an import brought in. Some tests pass small ImportLimits to
// reach a limit with little data, and the killed import runs in a child process with a store of
// its own.
class ImportPathsTest : public ImportTest {
 protected:
  ImportResult run(const std::vector<fs::path>& paths, ImportLimits limits = {}) {
    return import_paths(*store, paths, limits);
  }
  // Keeps the order of the result, so comparing these names also checks the order of the cards.
  static std::vector<std::string> names(const ImportResult& r) {
    std::vector<std::string> out;
    for (const auto& i : r.items) out.push_back(i.name);
    return out;
  }
};

TEST_F(ImportPathsTest, EmptyRun) {
  auto r = run({});
  EXPECT_EQ(result_json(r), R"({"items":[],"errors":[]})");
}

TEST_F(ImportPathsTest, FolderPairsSoundAndPicture) {
  put_src("f/a.wav", wav_bytes(200));
  put_src("f/a.png", "png");
  put_src("f/b.wav", wav_bytes(300));
  // A folder scan passes over this dotfile and the text file below without an error line, so three
  // media files and two cards remain.
  put_src("f/.intro.wav", wav_bytes(100));
  put_src("f/readme.txt", "x");
  auto r = run({src() / "f"});
  ASSERT_EQ(names(r), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(r.errors.empty());
  const Item& a = r.items[0];
  ASSERT_TRUE(a.sound && a.visual);
  EXPECT_EQ(a.emoji, "\xF0\x9F\x96\xBC\xEF\xB8\x8F");
  // 200 ms at 44,100 Hz is 8,820 samples, and the duration read back must be the same 200.
  EXPECT_EQ(a.sound->duration_ms, 200u);
  EXPECT_EQ(a.license, (LicenseInfo{"import", "", "unknown", ""}));
  EXPECT_FALSE(r.items[1].visual);
  EXPECT_EQ(media_files().size(), 3u);
  EXPECT_EQ(store::store_get_items(*store).size(), 2u);
}

// A video with a soundtrack is one card naming its file twice (picture and sound): the file moves
// into the media folder once, with nothing told as failed.
TEST_F(ImportPathsTest, AVideoWithItsSoundtrackMovesInOnce) {
  qb::testing::WebmSpec spec;
  spec.video_track = true;
  qb::testing::write_bytes(src() / "clip.webm", qb::testing::build_webm(spec).bytes);
  log::Capture logs;
  auto r = run({src() / "clip.webm"});
  ASSERT_EQ(names(r), std::vector<std::string>{"clip"});
  ASSERT_TRUE(r.items[0].sound && r.items[0].visual);
  // Both slots must hold the one stored name. A second copy under another name would also break
  // the count of one file below.
  EXPECT_EQ(r.items[0].sound->file, std::get<visual_source::File>(r.items[0].visual->source).file);
  EXPECT_EQ(media_files().size(), 1u);
  EXPECT_EQ(logs.count(log::Level::warn, "store: "), 0u) << "a warning for the video's second name";
}

// One run is one library change: one write of the file and one advance of the watch, with the
// cards in group order and a failed group's line where the group stood.
TEST_F(ImportPathsTest, RunSavesItsCardsTogether) {
  put_src("f/a.wav", wav_bytes(100));
  put_src("f/b.wav", wav_bytes(100));
  put_src("f/c.wav", wav_bytes(100));
  const auto v = store->library_version();
  // c.wav is reached twice, through its folder and by its own path, and makes a card each time.
  // The missing file between them costs an error line but does not stop the run.
  auto r = run({src() / "f", src() / "gone.wav", src() / "f/c.wav"});
  EXPECT_EQ(names(r), (std::vector<std::string>{"a", "b", "c", "c"}));
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_TRUE(r.errors[0].starts_with("gone: reading ")) << r.errors[0];
  EXPECT_EQ(store->library_version(), v + 1);
  EXPECT_EQ(store::store_get_items(*store), r.items);
  // A second store opened on the same data reads the cards from disk, so this checks the saved
  // library and not just the state in memory.
  EXPECT_EQ(store::store_get_items(*store::store_open(data()).value()), r.items);
}

TEST_F(ImportPathsTest, CaseOfStemsAndRepeatedSlots) {
  // Upper case sorts first and names the card; a second sound starts a further card that a
  // later picture joins.
  put_src("f/Boom.wav", wav_bytes(100));
  // The four stems differ only in case and count as one group, but a card has one sound slot and
  // one picture slot. Two sounds and two pictures therefore fill two cards.
  put_src("f/boom.gif", "gif");
  put_src("f/boom.png", "png");
  put_src("f/boom.wav", wav_bytes(100));
  auto r = run({src() / "f"});
  ASSERT_EQ(names(r), (std::vector<std::string>{"Boom", "boom"}));
  EXPECT_TRUE(r.items[0].sound && r.items[0].visual);
  EXPECT_TRUE(r.items[1].sound && r.items[1].visual);
}

TEST_F(ImportPathsTest, ErrorLines) {
  auto txt = put_src("notes.txt", "x");
  auto lone = run({txt});
  EXPECT_TRUE(lone.items.empty());
  EXPECT_EQ(lone.errors, (std::vector<std::string>{"notes.txt: Unsupported file type .txt"}));

  put_src("empty/readme.txt", "x");
  // One byte over the limit, so the boundary itself is tested. The file is sparse, which avoids
  // writing 50 MB.
  auto big = sized_src("Big Song.mp3", kMaxMediaBytes + 1);
  auto good = put_src("good.wav", wav_bytes(100));
  // Error lines follow the order of these paths, and good.wav in the middle adds none. The folder
  // and the unsupported file are told by their full names, the too large and the missing file by
  // their stems.
  auto r = run({src() / "empty", txt, big, good, src() / "missing.wav"});
  EXPECT_EQ(names(r), (std::vector<std::string>{"good"}));
  EXPECT_EQ(r.errors, (std::vector<std::string>{
                          "empty: no media files found",
                          "notes.txt: Unsupported file type .txt",
                          "Big Song: File is larger than 50 MB",
                          "missing: reading " + (src() / "missing.wav").string() + ": No such file or directory",
                      }));
  // The same lines as the windows translate them, without the system's English.
  EXPECT_EQ(r.shown, (std::vector<std::string>{
                         R"(err.import.noMedia{"name":"empty"})",
                         R"(err.import.unsupported{"name":"notes.txt","ext":"txt"})",
                         R"(err.import.tooLarge{"name":"Big Song","limit":"50"})",
                         R"(err.import.unreadable{"name":"missing"})",
                     }));
  // The answer carries each keyed line as a JSON string.
  EXPECT_NE(result_json(r).find(R"("err.import.unsupported{\"name\":\"notes.txt\",\"ext\":\"txt\"}")"),
            std::string::npos)
      << result_json(r);
}

// A sound that does not decode, decodes to nothing or is cut off makes no card (a paired picture
// goes with it); a short sound that is whole stays.
TEST_F(ImportPathsTest, SoundsThatDoNotDecodeAreRefused) {
  // One second is 44,100 samples of two bytes, 88,200 bytes after the header. The cut below keeps
  // 882 of them, the same 10 ms that short.wav holds whole, so cut.wav is refused for what it
  // lacks and not for being short.
  const std::string second = wav_bytes(1000);
  put_src("broken.mp3", "only some text, named like a sound");
  put_src("cut.wav", second.substr(0, 44 + 441 * 2));  // the header of 1 s, then 10 ms of it
  put_src("empty.wav", wav_bytes(0));
  put_src("short.wav", wav_bytes(10));
  put_src("pair/boom.wav", "RIFF and nothing");
  put_src("pair/boom.png", "png");
  auto r = run({src() / "broken.mp3", src() / "cut.wav", src() / "empty.wav", src() / "short.wav", src() / "pair"});
  ASSERT_EQ(names(r), (std::vector<std::string>{"short"}));
  EXPECT_EQ(r.items[0].sound->duration_ms, 10u);
  // The pair gives one line under its shared stem, not one for each file.
  EXPECT_EQ(r.shown, (std::vector<std::string>{
                         R"(err.import.notSound{"name":"broken"})",
                         R"(err.import.notSound{"name":"cut"})",
                         R"(err.import.notSound{"name":"empty"})",
                         R"(err.import.notSound{"name":"boom"})",
                     }));
  for (const auto& line : r.errors)
    EXPECT_NE(line.find(": the file holds no sound that can be played"), std::string::npos) << line;
  // Only short.wav is left: boom.png, though fine by itself, must not stay behind without a card.
  EXPECT_EQ(media_files().size(), 1u);
}

TEST_F(ImportPathsTest, QueueLimit) {
  for (int i = 0; i < 6; ++i) put_src("many/" + std::to_string(i) + ".png", "p");
  put_src("later/x.png", "p");
  ImportLimits limits;
  limits.files = 5;
  // The first folder alone passes the limit: five of its six files go in, and the sixth and the
  // whole second folder are dropped. One line tells of it, however many files are left out.
  auto r = run({src() / "many", src() / "later"}, limits);
  EXPECT_EQ(r.items.size(), 5u);
  EXPECT_EQ(r.errors, (std::vector<std::string>{"only the first 5 media files were imported"}));

  // Exactly five files meet the limit without passing it, so no line may appear.
  for (int i = 0; i < 5; ++i) put_src("five/" + std::to_string(i) + ".png", "p");
  auto exact = run({src() / "five"}, limits);
  EXPECT_EQ(exact.items.size(), 5u);
  EXPECT_TRUE(exact.errors.empty());
}

// six.png lies six folders below the chosen one and is found; seven.png, one folder deeper, is
// not.
TEST_F(ImportPathsTest, FolderDepth) {
  put_src("d/1/2/3/4/5/6/six.png", "p");
  put_src("d/1/2/3/4/5/6/7/seven.png", "p");
  auto r = run({src() / "d"});
  EXPECT_EQ(names(r), (std::vector<std::string>{"six"}));
}

// Dotfiles are skipped when a folder is scanned, but a path the user names is taken. The stem
// keeps its leading dot, which is why the card is called ".intro".
TEST_F(ImportPathsTest, HiddenFileChosenDirectly) {
  auto r = run({put_src(".intro.wav", wav_bytes(100))});
  EXPECT_EQ(names(r), (std::vector<std::string>{".intro"}));
}

TEST_F(ImportPathsTest, ArchivePairsWithinOneFolderOnly) {
  // The stem "a" occurs in x and in y. Only the two entries in x may join, so y/a.png becomes a
  // card with a picture and no sound. The folder entry and the text file add neither cards nor
  // errors.
  auto z = zip_src("pack.zip",
                   {{"x/a.wav", wav_bytes(100)}, {"x/a.png", "p"}, {"y/a.png", "p"}, {"sub/", ""}, {"notes.txt", "t"}});
  auto r = run({z});
  ASSERT_EQ(names(r), (std::vector<std::string>{"a", "a"}));
  EXPECT_TRUE(r.items[0].sound && r.items[0].visual);
  EXPECT_FALSE(r.items[1].sound);
  EXPECT_EQ(media_files().size(), 3u);
}

TEST_F(ImportPathsTest, ArchiveRefusesUnsafeAndHiddenEntries) {
  // The capture has to exist before the run, since the reasons for rejected entries go to the log
  // and the error line says only that no media were found.
  log::Capture logs;
  auto z = zip_src("evil.zip", {{"../x.wav", "a"},
                                {"/abs.wav", "a"},
                                {"C:x.wav", "a"},
                                {"a\\..\\b.wav", "a"},
                                {".hidden.wav", "a"},
                                {"sub/.a.wav", "a"},
                                {"__MACOSX/a.wav", "a"}});
  auto r = run({z});
  EXPECT_TRUE(r.items.empty());
  EXPECT_EQ(r.errors, (std::vector<std::string>{"evil.zip: no media files found"}));
  EXPECT_TRUE(media_files().empty());
  for (const char* n : {"../x.wav", "/abs.wav", "C:x.wav", "a\\..\\b.wav"})
    EXPECT_TRUE(logs.contains(log::Level::warn, "zip " + z.string() + ": rejected unsafe entry " + n)) << n;
  // Four of the seven entries have paths that are rejected with a warning. The two hidden ones and
  // the __MACOSX one are left out without it.
  EXPECT_EQ(logs.count(log::Level::warn, "rejected unsafe entry"), 4u);
}

TEST_F(ImportPathsTest, ArchiveLimits) {
  ImportLimits limits;
  // The first number caps one entry, the second the sum of an archive. An entry of 101 bytes is
  // skipped while one of 100 passes, and three of 100 make 300, over 250. The messages still speak
  // of 50 MB and 500 MB, whatever limits a run is given.
  limits.archive = {100, 250};
  log::Capture logs;
  auto skipped = zip_src("one.zip", {{"big.png", std::string(101, 'x')}, {"ok.png", std::string(100, 'y')}});
  auto r = run({skipped}, limits);
  EXPECT_EQ(names(r), (std::vector<std::string>{"ok"}));
  EXPECT_TRUE(logs.contains(log::Level::warn, "skipped big.png (larger than 50 MB)"));
  // Media that are all too large, beside a file it never takes: told as too large, not as none.
  auto only_big = run(
      {zip_src("big.zip", {{"big.png", std::string(101, 'x')}, {"notes.txt", "n"}}), put_src("side.png", "p")}, limits);
  EXPECT_EQ(names(only_big), (std::vector<std::string>{"side"}));
  EXPECT_EQ(only_big.errors, (std::vector<std::string>{"big.zip: File is larger than 50 MB"}));
  EXPECT_EQ(only_big.shown, (std::vector<std::string>{R"(err.import.tooLarge{"name":"big.zip","limit":"50"})"}));

  auto over =
      zip_src("over.zip",
              {{"a.png", std::string(100, 'a')}, {"b.png", std::string(100, 'b')}, {"c.png", std::string(100, 'c')}});
  // The media folder already holds files from the runs above, so the check compares with this
  // count.
  auto before = media_files();
  auto total = run({over, put_src("side.png", "p")}, limits);
  EXPECT_EQ(names(total), (std::vector<std::string>{"side"}));
  EXPECT_EQ(total.errors, (std::vector<std::string>{"over.zip: archive is larger than 500 MB uncompressed"}));
  // Only side.png is added. The first two entries, 200 bytes together, would fit by themselves,
  // but an archive over its total leaves none of its files.
  EXPECT_EQ(media_files().size(), before.size() + 1);
}

TEST_F(ImportPathsTest, DamagedArchive) {
  auto r = run({put_src("bad.zip", "not a zip at all")});
  ASSERT_EQ(r.errors.size(), 1u);
  // The text after this prefix is not compared, only that the file is told as a damaged archive.
  EXPECT_TRUE(r.errors[0].starts_with("bad.zip: not a valid zip archive: ")) << r.errors[0];
}

// An import killed part way (here while it copies its fourth file, a pipe that never ends)
// leaves no file in the media folder that no card names, and the next start clears what it made.
TEST_F(ImportPathsTest, KilledImportLeavesNoUnnamedMedia) {
  std::vector<fs::path> paths;
  for (const char* name : {"a.wav", "b.png", "c.wav"}) paths.push_back(put_src(name, wav_bytes(50)));
  const fs::path stuck = src() / "d.wav";
  // A reader that opens a pipe waits for a writer, and then waits for data. This holds the import
  // at its fourth file, after the first three were handled.
  ASSERT_EQ(::mkfifo(stuck.c_str(), 0600), 0);
  paths.push_back(stuck);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto store = store::store_open(data());
    if (store) import_paths(**store, paths);
    // _exit ends the child without running destructors or the rest of the test program, so the
    // child cannot remove the temporary folder the parent still uses.
    _exit(0);
  }
  // Opening the pipe's other end returns once the import has reached it.
  int fd = ::open(stuck.c_str(), O_WRONLY | O_CLOEXEC);
  // The write end stays open until the child is reaped. Closing it earlier would give the import
  // an end of file, and it could finish before the kill.
  ASSERT_GE(fd, 0);
  ::kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::close(fd);
  // A child that ended by itself would have called _exit(0), and then the test would not have
  // caught an import part way.
  ASSERT_TRUE(WIFSIGNALED(status));

  std::set<std::string> named;
  // Opening the store here is the next start, so it must come before the checks of the media and
  // staging folders.
  for (const auto& item : store::store_get_items(*store::store_open(data()).value()))
    for (auto& n : store::media_names_of(item)) named.insert(n);
  for (const auto& f : media_files()) EXPECT_TRUE(named.contains(f)) << f << " is named by no card";
  EXPECT_FALSE(fs::exists(data() / store::kImportStagingFolder));
}

TEST_F(ImportPathsTest, LibraryWriteFailureLeavesNoMedia) {
  put_src("f/a.wav", wav_bytes(100));
  put_src("f/a.png", "p");
  put_src("f/b.png", "p");
  auto z = zip_src("z.zip", {{"c.png", "p"}});
  break_library_writes();
  auto r = run({src() / "f", z});
  EXPECT_TRUE(r.items.empty());
  // Four files make three groups (the pair a, then b, then c from the archive), and each group has
  // its own line although they share one failed save.
  ASSERT_EQ(r.errors.size(), 3u);
  EXPECT_TRUE(r.errors[0].starts_with("a: writing ")) << r.errors[0];
  EXPECT_TRUE(media_files().empty());
}

}  // namespace
}  // namespace qb::import
