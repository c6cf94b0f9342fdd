// The file layer: durable atomic saves, optional reads, moving damaged files aside, the private
// folder and the media-name guard.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "log/log.hpp"
#include "store/data/base64.hpp"
#include "store/data/files.hpp"
#include "store/data/media_names.hpp"
#include "testing/temp.hpp"

namespace fs = std::filesystem;
using namespace qb::store;
using qb::testing::read_file;
using qb::testing::TempDir;
using qb::testing::write_file;

namespace {

// Only the permission bits are kept, so results compare directly with octal modes. When stat
// fails, the zero-filled struct gives 0 and the failure is recorded without ending the test.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

TEST(AtomicSave, CreatesThenReplacesTargetWithPrivateMode) {
  TempDir dir;
  auto target = dir / "settings.json";
  ASSERT_TRUE(write_file_atomic(target, "{\n  \"a\": 1\n}"));
  EXPECT_EQ(read_file(target), "{\n  \"a\": 1\n}");
  EXPECT_EQ(mode_of(target), 0600u);
  // The second text is shorter than the first, so any bytes kept from the old file would show in
  // the read below.
  ASSERT_TRUE(write_file_atomic(target, "[]"));
  EXPECT_EQ(read_file(target), "[]");
  EXPECT_FALSE(fs::exists(temp_path_for(target)));
}

TEST(AtomicSave, LeftoverTmpIsTruncatedAndTightened) {
  TempDir dir;
  auto target = dir / "library.json";
  // The leftover is far longer than the new text: without truncation, 4998 of its x bytes would
  // follow "[]" into the target.
  write_file(temp_path_for(target), std::string(5000, 'x'));
  ::chmod(temp_path_for(target).c_str(), 0644);
  ASSERT_TRUE(write_file_atomic(target, "[]"));
  EXPECT_EQ(read_file(target), "[]");
  // The mode given to open applies only to a file it creates, so a leftover at 0644 reaches 0600
  // only if the save sets the mode itself.
  EXPECT_EQ(mode_of(target), 0600u);
}

TEST(AtomicSave, MissingFolderFailsNamingTheTmpPath) {
  TempDir dir;
  auto target = dir / "gone" / "settings.json";
  // The save doesn't create the parent folder. Opening the temporary file is the step that fails,
  // so the error carries that path and not the target's.
  auto r = write_file_atomic(target, "{}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(),
            "writing " + (dir / "gone" / "settings.json.tmp").string() + ": No such file or directory");
}

TEST(AtomicSave, RenameFailureNamesTheTargetAndKeepsIt) {
  TempDir dir;
  auto target = dir / "trash.json";
  fs::create_directories(target / "inner");  // a non-empty folder cannot be renamed over
  auto r = write_file_atomic(target, "[]");
  ASSERT_FALSE(r);
  // message() is the context alone; display() would add the system's reason after a colon.
  EXPECT_EQ(r.error().message(), "replacing " + target.string());
  EXPECT_TRUE(fs::is_directory(target / "inner"));
  EXPECT_FALSE(fs::exists(temp_path_for(target)));
}

// A save that runs out of room (here the file-size limit: writes past it fail like a full disk)
// removes its temporary file, keeps the previous file whole, and the next save that fits works.
TEST(AtomicSave, FailedWriteRemovesTheTmpAndKeepsThePreviousFile) {
  TempDir dir;
  auto target = dir / "library.json";
  ASSERT_TRUE(write_file_atomic(target, "[\"old\"]"));
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default SIGXFSZ ends the process. Ignored, it lets the write past the limit return EFBIG,
  // the "File too large" expected below.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Only the soft limit is lowered; the untouched hard limit lets an unprivileged process raise it
  // again afterwards. The 10000 bytes cross 4096, while the two-byte save stays under it.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto big = write_file_atomic(target, std::string(10000, 'x'));
  // Runs while the limit still holds, so it succeeds by its size and not because room came back.
  auto fits = write_file_atomic(dir / "settings.json", "{}");
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);
  // Results are checked only once the limit and the handler are restored: a failed ASSERT leaves
  // the test at once and would pass the small limit on to later tests.
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().display(), "writing " + temp_path_for(target).string() + ": File too large");
  EXPECT_FALSE(fs::exists(temp_path_for(target)));
  EXPECT_EQ(read_file(target), "[\"old\"]");
  EXPECT_TRUE(fits);
}

TEST(OptionalRead, MissingIsSilentOtherErrorsHaveContext) {
  TempDir dir;
  qb::log::Capture logs;
  auto none = read_optional_file(dir / "nope.json");
  // There are two layers: the outer result tells whether the read failed, the inner optional
  // whether the file exists. A missing file is a success holding nothing.
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  EXPECT_TRUE(logs.records().empty());

  write_file(dir / "x.json", "");
  auto empty = read_optional_file(dir / "x.json");
  // An empty file counts as present, so callers can tell it from a missing one.
  ASSERT_TRUE(empty && empty->has_value());
  EXPECT_EQ(**empty, "");

  auto folder = read_optional_file(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message(), "reading " + dir.path().string());
}

// A kept file of the same second (a second damage, a clock set back) is never replaced: the new one
// takes the next free suffix.
TEST(MoveAside, RenamesWithSecondsBesideKeptFilesAndRedactsQuotedValues) {
  TempDir dir;
  auto path = dir / "settings.json";
  write_file(path, "{bad");
  write_file(dir / "settings.json.corrupt-1700000000", "older");
  write_file(dir / "settings.json.corrupt-1700000000-1", "older still");
  qb::log::Capture logs;
  // The quoted value holds an escaped quote. A redaction that stopped at the first quote character
  // would leave the 2 after it in the log.
  auto err = qb::Error("invalid type: string \"hunter\\\"2\", expected u16 at line 1 column 20");
  // The time is in milliseconds and the suffix in whole seconds: 1700000000123 becomes 1700000000.
  // That name and its -1 are taken, so the file gets -2.
  auto moved = move_aside_corrupt(path, err, 1'700'000'000'123);
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved, dir / "settings.json.corrupt-1700000000-2");
  EXPECT_EQ(read_file(*moved), "{bad");
  EXPECT_EQ(read_file(dir / "settings.json.corrupt-1700000000"), "older");
  EXPECT_EQ(read_file(dir / "settings.json.corrupt-1700000000-1"), "older still");
  EXPECT_FALSE(fs::exists(path));
  auto recs = logs.records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].level, qb::log::Level::warn);
  EXPECT_EQ(recs[0].target, "app_lib::store");
  EXPECT_EQ(recs[0].message,
            "store: " + path.string() +
                " is corrupt (invalid type: string \"\u2026\", expected u16 at line 1 column 20); moved to " +
                moved->string() + ", starting from defaults");
  EXPECT_EQ(recs[0].message.find("hunter"), std::string::npos);
}

TEST(MoveAside, ClockBefore1970GivesZeroAndFailureHasContext) {
  // Minus 5000 ms would be second -5; it is held at 0, so the suffix never gains a minus sign.
  EXPECT_EQ(corrupt_path_for("/d/library.json", -5000).string(), "/d/library.json.corrupt-0");
  TempDir dir;
  auto r = move_aside_corrupt(dir / "missing.json", qb::Error("x"), 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "moving aside corrupt " + (dir / "missing.json").string());
}

TEST(PrivateDirs, NewFoldersAreUserOnlyAndExistingOnesStay) {
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  auto media = dir / "a" / "b" / "media";
  ASSERT_TRUE(create_private_dirs(media));
  // The folders in between get the private mode too, not just the last one.
  EXPECT_EQ(mode_of(dir / "a"), 0700u);
  EXPECT_EQ(mode_of(media), 0700u);
  // The parent was set to 0755 beforehand so that any tightening of an existing folder would show
  // here.
  EXPECT_EQ(mode_of(dir.path()), 0755u);
  ASSERT_TRUE(create_private_dirs(media));

  write_file(dir / "file", "x");
  auto r = create_private_dirs(dir / "file" / "media");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "creating " + (dir / "file" / "media").string() + ": Not a directory");
}

TEST(MediaNames, GuardRefusesAnythingButABareName) {
  struct Case {
    std::string name;
    bool ok;
  };
  // The last name is built with an explicit length; without it the string would end at the zero
  // byte and become the acceptable "a". Bytes outside ASCII and inner spaces are allowed, while
  // both kinds of slash, a leading dot and a drive prefix are refused.
  const Case cases[] = {
      {"a1b2.mp3", true},
      {"stage-background-ff.jpg", true},
      {"caf\xC3\xA9 x.webm", true},
      {"", false},
      {".hidden", false},
      {"..", false},
      {"../settings.json", false},
      {"a/b", false},
      {"a\\b", false},
      {"/etc/passwd", false},
      {"C:x.mp3", false},
      {"c:", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_bare_media_name(c.name), c.ok) << c.name;
    // The path builder must apply the same guard, so a refused name yields no path at all.
    EXPECT_EQ(media_file_path("/m", c.name).has_value(), c.ok);
  }
  EXPECT_EQ(*media_file_path("/m", "x.png"), fs::path("/m/x.png"));
}

TEST(Base64, StrictDecoding) {
  struct Case {
    std::string in;
    // Holds the decoded bytes when ok is true, otherwise the full error text.
    std::string out_or_error;
    bool ok;
  };
  // Errors give the symbol's byte value in decimal and its offset from zero: 10 is a newline, 61
  // is '='. Unused low bits of the last symbol must be zero. In "TQ==" Q is 16 (010000), whose
  // lower four bits are clear, giving 77, "M"; in "TR==" R is 17 (010001), so 82 at offset 1 is
  // refused.
  const Case cases[] = {
      {"", "", true},
      {"TWFu", "Man", true},
      {"TWE=", "Ma", true},
      {"TQ==", "M", true},
      {"/w==", "\xFF", true},
      {"TWFuTWE=", "ManMa", true},
      {"TW\nFu", "Invalid symbol 10, offset 2.", false},
      {"TWFu\n", "Invalid symbol 10, offset 4.", false},
      {"T", "Invalid input length: 1", false},
      {"TWFuT", "Invalid input length: 5", false},
      {"TWE", "Invalid padding", false},
      {"TQ=", "Invalid padding", false},
      {"TQ===", "Invalid symbol 61, offset 2.", false},
      {"T===", "Invalid symbol 61, offset 1.", false},
      {"TQ=a", "Invalid symbol 61, offset 2.", false},
      {"TR==", "Invalid last symbol 82, offset 1.", false},
      {"TWF=", "Invalid last symbol 70, offset 2.", false},
      {"TW-u", "Invalid symbol 45, offset 2.", false},
  };
  for (const auto& c : cases) {
    auto r = decode_base64(c.in);
    if (c.ok) {
      ASSERT_TRUE(r) << c.in << ": " << r.error().display();
      EXPECT_EQ(*r, c.out_or_error) << c.in;
    } else {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().display(), c.out_or_error) << c.in;
    }
  }
}

}  // namespace
