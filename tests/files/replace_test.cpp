// The atomic replace and the step hook: a failure at any step keeps the previous file whole and
// leaves no temporary file; the hook sees the steps in the order they run; the kernel is asked
// to flush the file itself (the hook runs before the call, so it cannot show that).

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "files/files.hpp"
#include "testing/temp.hpp"

namespace fs = std::filesystem;
using qb::files::Flush;
using qb::files::Step;
using qb::files::StepHookGuard;
using qb::testing::read_file;
using qb::testing::TempDir;
using qb::testing::write_file;

namespace {

// Every fsync this process makes, by the file it reached and that file's size then: this binary's
// own fsync stands in front of the C library's and hands each call on to it.
struct Flushed {
  ino_t inode;
  off_t size;
};
std::mutex flushed_lock;
std::vector<Flushed> flushed;

std::vector<Flushed> flushes() {
  std::lock_guard lk(flushed_lock);
  return flushed;
}

}  // namespace

extern "C" int fsync(int fd) {
  using Fsync = int (*)(int);
  static const auto real = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
  int r = real(fd);
  struct stat st {};
  if (r == 0 && ::fstat(fd, &st) == 0) {
    std::lock_guard lk(flushed_lock);
    flushed.push_back({st.st_ino, st.st_size});
  }
  return r;
}

namespace {

// The file that takes the final name was flushed whole before the rename; without a flush asked
// for, it was not flushed at all.
TEST(Replace, TheFileUnderTheFinalNameWasFlushedWhole) {
  TempDir dir;
  const fs::path target = dir.path() / "a.json", tmp = dir.path() / "a.json.tmp";
  const std::string bytes = "the whole record";
  for (Flush flush : {Flush::yes, Flush::no}) {
    const auto before = flushes().size();
    ASSERT_TRUE(qb::files::replace_file(target, tmp, bytes, 0600, flush));
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    auto after = flushes();
    bool whole = false;
    for (auto i = before; i < after.size(); ++i)
      whole = whole || (after[i].inode == st.st_ino && after[i].size == static_cast<off_t>(bytes.size()));
    EXPECT_EQ(whole, flush == Flush::yes) << (flush == Flush::yes ? "never flushed" : "flushed unasked");
  }
}

TEST(Replace, TheHookSeesEachStepInOrder) {
  TempDir dir;
  const fs::path target = dir.path() / "a.json", tmp = dir.path() / "a.json.tmp";
  struct Case {
    Flush flush;
    std::vector<Step> steps;
  };
  const Case cases[] = {{Flush::yes, {Step::create, Step::write, Step::flush, Step::rename}},
                        {Flush::no, {Step::create, Step::write, Step::rename}}};
  for (const auto& c : cases) {
    std::vector<Step> seen;
    fs::path renamed_to;
    {
      StepHookGuard hook([&](Step step, const fs::path& from, const fs::path& to) {
        seen.push_back(step);
        EXPECT_EQ(from, tmp);
        if (step == Step::rename) renamed_to = to;
        return 0;
      });
      ASSERT_TRUE(qb::files::replace_file(target, tmp, "new", 0600, c.flush));
    }
    EXPECT_EQ(seen, c.steps);
    EXPECT_EQ(renamed_to, target);
    EXPECT_EQ(read_file(target), "new");
    EXPECT_FALSE(fs::exists(tmp));
    EXPECT_EQ(qb::files::before_step(Step::write, tmp), 0) << "the hook ends with its guard";
  }
}

TEST(Replace, AFailedStepKeepsThePreviousFileAndRemovesTheTemporaryOne) {
  struct Case {
    Step step;
    int error;
    std::string names;  // the path the error text starts from
  };
  const Case cases[] = {{Step::create, ENOSPC, "writing "},
                        {Step::write, ENOSPC, "writing "},
                        {Step::flush, EIO, "writing "},
                        {Step::rename, EROFS, "replacing "}};
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path target = dir.path() / "a.json", tmp = dir.path() / "a.json.tmp";
    write_file(target, "old");
    StepHookGuard hook([&](Step step, const fs::path&, const fs::path&) { return step == c.step ? c.error : 0; });
    auto r = qb::files::replace_file(target, tmp, "new", 0600);
    ASSERT_FALSE(r) << static_cast<int>(c.step);
    const std::string text = r.error().display();
    EXPECT_TRUE(text.starts_with(c.names + (c.step == Step::rename ? target : tmp).string())) << text;
    EXPECT_NE(text.find(std::strerror(c.error)), std::string::npos) << text;
    EXPECT_EQ(read_file(target), "old");
    EXPECT_FALSE(fs::exists(tmp));
  }
}

TEST(Replace, ALeftoverTemporaryFileIsTruncatedAndGivenTheMode) {
  TempDir dir;
  const fs::path target = dir.path() / "a.json", tmp = dir.path() / "a.json.tmp";
  write_file(tmp, "a much longer leftover");
  ::chmod(tmp.c_str(), 0666);
  struct stat written {};
  ASSERT_TRUE(qb::files::replace_file(target, tmp, "new", 0600, Flush::yes, &written));
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(written.st_mode & 0777, 0600u);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, written.st_ino) << "the status is the renamed file's own";
}

}  // namespace

// The rename that never replaces, on every file system it meets: with the exclusive rename, without
// it (EINVAL: a link and an unlink), and without links as well (FAT, exFAT: the new name taken by
// a file made only when none is there). An existing name is refused and stays as it was; a free
// one takes the file.
TEST(RenameNoReplace, RefusesAnExistingNameOnEveryFileSystem) {
  struct Case {
    const char* name;
    bool exclusive_rename;
    bool links;
  };
  const Case cases[] = {{"exclusive rename", true, true},
                        {"no exclusive rename", false, true},
                        {"no exclusive rename, no links", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    StepHookGuard guard([&](Step step, const fs::path&, const fs::path&) {
      if (step == Step::exclusive_rename && !c.exclusive_rename) return EINVAL;
      if (step == Step::link && !c.links) return EPERM;
      return 0;
    });
    write_file(dir / "from", "new");
    write_file(dir / "taken", "kept");
    EXPECT_EQ(qb::files::rename_no_replace(dir / "from", dir / "taken"), EEXIST);
    EXPECT_EQ(read_file(dir / "taken"), "kept");
    EXPECT_EQ(read_file(dir / "from"), "new");

    EXPECT_EQ(qb::files::rename_no_replace(dir / "from", dir / "free"), 0);
    EXPECT_EQ(read_file(dir / "free"), "new");
    EXPECT_FALSE(fs::exists(dir / "from"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
  }
}
