// Media an import or attach writes: durable before the library save that names them, and a
// process killed at any step leaves the media folder holding only what cards use once the next
// start has swept.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <mutex>

#include "files/files.hpp"
#include "fixture.hpp"
#include "import/attach.hpp"
#include "import/import_paths.hpp"
#include "import/media.hpp"
#include "store/data/store.hpp"

namespace qb::import {
namespace {

using testing::wav_bytes;
namespace fs = std::filesystem;

// One step of the file layer as the hook saw it.
struct Seen {
  files::Step step;
  fs::path from, to;
};

class StagingTest : public testing::ImportTest {
 protected:
  fs::path staging() const { return data() / ".importing"; }

  // The names every card of a fresh open of the data folder uses (the open sweeps first).
  std::set<std::string> used_after_restart() {
    auto again = open();
    std::set<std::string> used;
    for (const auto& item : store::store_get_items(*again))
      for (auto& n : store::media_names_of(item)) used.insert(std::move(n));
    return used;
  }

  // Runs `work` in a child process that kills itself with SIGKILL at the first step `at` picks.
  void run_killed(const std::function<bool(const Seen&)>& at, const std::function<void()>& work) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      files::StepHookGuard crash([&](files::Step step, const fs::path& from, const fs::path& to) {
        if (at(Seen{step, from, to})) ::raise(SIGKILL);
        return 0;
      });
      work();
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ran to its end without meeting its step";
  }
};

bool is_library_rename(const Seen& s) { return s.step == files::Step::rename && s.to.filename() == "library.json"; }

// Kills at each step of attaching a sound that replaces the card's own: after the copy (the
// library write begins), just before the library's rename, right after it, and at the move of the
// new file into the media folder. Each restart finds only the files its cards name.
TEST_F(StagingTest, AttachKilledAtAnyStepLeavesOnlyUsedMedia) {
  struct Case {
    std::string name;
    std::function<std::function<bool(const Seen&)>()> make;
    bool card_changed;
  };
  const std::vector<Case> cases = {
      {"after the copy",
       [] {
         return [](const Seen& s) { return s.step == files::Step::create && s.from.filename() == "library.json.tmp"; };
       },
       false},
      {"at the library's rename", [] { return [](const Seen& s) { return is_library_rename(s); }; }, false},
      {"after the library's rename",
       [] {
         auto renamed = std::make_shared<bool>(false);
         return [renamed](const Seen& s) {
           if (*renamed) return true;
           *renamed = is_library_rename(s);
           return false;
         };
       },
       true},
      {"at the move into media",
       [this] {
         return
             [dir = staging()](const Seen& s) { return s.step == files::Step::rename && s.from.parent_path() == dir; };
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data());
    store = open();
    qb::testing::write_file(media() / "old.wav", wav_bytes(100));
    ASSERT_TRUE(store::store_save_item(*store, card("c", "old.wav")));
    const fs::path source = put_src("new.wav", wav_bytes(200));
    run_killed(c.make(), [&] { (void)attach_file_to_item(*store, "c", source); });

    const auto used = used_after_restart();
    EXPECT_EQ(media_files(), used);
    auto again = open();
    const std::string sound = store::store_get_item(*again, "c")->sound->file;
    EXPECT_EQ(sound != "old.wav", c.card_changed) << sound;
    EXPECT_FALSE(fs::exists(staging()));
  }
}

// The order of the file calls: the new media's data and the folder entry holding them reach
// stable storage before the library file that names them is renamed into place.
TEST_F(StagingTest, MediaAreFlushedBeforeTheLibraryNamesThem) {
  std::vector<Seen> seen;
  std::mutex mu;
  files::StepHookGuard trace([&](files::Step step, const fs::path& from, const fs::path& to) {
    std::lock_guard g(mu);
    seen.push_back({step, from, to});
    return 0;
  });
  auto first = [&](const std::function<bool(const Seen&)>& what) -> std::ptrdiff_t {
    auto it = std::find_if(seen.begin(), seen.end(), what);
    return it == seen.end() ? -1 : it - seen.begin();
  };
  const fs::path dir = staging();

  // A small import: each file, then the folder. A large one: the file system at once.
  auto r = import_paths(*store, {put_src("a.wav", wav_bytes(100)), put_src("b.wav", wav_bytes(100))});
  ASSERT_EQ(r.items.size(), 2u);
  auto import_save = first(is_library_rename);
  ASSERT_GE(import_save, 0);
  for (const auto& item : r.items) {
    const auto each =
        first([&](const Seen& s) { return s.step == files::Step::flush && s.from == dir / item.sound->file; });
    ASSERT_GE(each, 0);
    EXPECT_LT(each, import_save);
  }
  const auto folder = first([&](const Seen& s) { return s.step == files::Step::flush_folder && s.from == dir; });
  ASSERT_GE(folder, 0);
  EXPECT_LT(folder, import_save);

  seen.clear();
  std::vector<fs::path> many;
  for (int i = 0; i < 12; ++i) many.push_back(put_src("many/" + std::to_string(i) + ".wav", wav_bytes(50)));
  ASSERT_EQ(import_paths(*store, many).items.size(), 12u);
  import_save = first(is_library_rename);
  const auto batch = first([&](const Seen& s) { return s.step == files::Step::flush_file_system && s.from == dir; });
  ASSERT_GE(import_save, 0);
  ASSERT_GE(batch, 0);
  EXPECT_LT(batch, import_save);

  // An attach: its one file, then the folder holding it.
  seen.clear();
  Item out = *attach_file_to_item(*store, r.items[0].id, put_src("c.wav", wav_bytes(100)));
  const fs::path staged = dir / out.sound->file;
  const auto data_flush = first([&](const Seen& s) { return s.step == files::Step::flush && s.from == staged; });
  const auto folder_flush = first([&](const Seen& s) { return s.step == files::Step::flush_folder && s.from == dir; });
  const auto attach_save = first(is_library_rename);
  ASSERT_GE(data_flush, 0);
  ASSERT_GE(folder_flush, 0);
  ASSERT_GE(attach_save, 0);
  EXPECT_LT(data_flush, folder_flush);
  EXPECT_LT(folder_flush, attach_save);
  EXPECT_TRUE(fs::exists(media() / out.sound->file));
}

}  // namespace
}  // namespace qb::import
