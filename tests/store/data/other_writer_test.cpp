// library.json written by someone else while this run has it open: another process on the same
// data folder, or a program replacing the file at any moment, even between our rename and
// whatever follows it. The other writer's file is never overwritten or spliced into.

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "fixture.hpp"
#include "store/item/item_json.hpp"

// Every rename of this test binary passes through here, so a test can act as another program
// at the instant after the store's rename of library.json into place.
namespace {
std::function<void()> after_library_rename;
}

extern "C" int rename(const char* from, const char* to) noexcept {
  using Real = int (*)(const char*, const char*);
  static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "rename"));
  const int r = real(from, to);
  if (r == 0 && after_library_rename && std::string_view(to).ends_with("/library.json")) {
    auto act = std::move(after_library_rename);
    after_library_rename = nullptr;
    act();
  }
  return r;
}

namespace qb::store::testing {
namespace {

class OtherWriterTest : public StoreTest {
 protected:
  // The library another program leaves: written whole, by a rename over the file.
  std::string foreign_library(std::initializer_list<const char*> ids) {
    std::vector<Item> items;
    for (auto id : ids) items.push_back(card(id));
    const std::string text = write_library_json_pretty(items);
    qb::testing::write_file(file("foreign.tmp"), text);
    using Real = int (*)(const char*, const char*);
    reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "rename"))(file("foreign.tmp").c_str(), file("library.json").c_str());
    return text;
  }
  void expect_refused(const Result<Item>& r, const std::string& kept) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "replacing " + file("library.json").string());
    EXPECT_NE(r.error().display().find("another program changed it"), std::string::npos) << r.error().display();
    EXPECT_EQ(get("library.json"), kept);
  }
};

// A second process on the same folder saves first; this one's save must not wipe its card,
// whether the file existed when both opened or the other one created it.
TEST_F(OtherWriterTest, ASaveByAnotherProcessIsNeverOverwritten) {
  for (bool existed : {false, true}) {
    SCOPED_TRACE(existed ? "file there at open" : "no file at open");
    fs::remove_all(data());
    if (existed) {
      auto first = open();
      ASSERT_TRUE(store_save_item(*first, card("base")));
    }
    auto mine = open();
    ASSERT_TRUE(mine);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto theirs = store_open(data());
      _exit(theirs && store_save_item(**theirs, card("B")) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string theirs = get("library.json");

    const auto v = mine->library_version();
    expect_refused(store_save_item(*mine, card("A")), theirs);
    EXPECT_FALSE(store_get_item(*mine, "A"));
    EXPECT_EQ(mine->library_version(), v);
    // The refusal stands for every later change too.
    expect_refused(store_save_item(*mine, card("A2")), theirs);
    auto reopened = open();
    EXPECT_TRUE(store_get_item(*reopened, "B"));
  }
}

// The file's identity comes from what this run wrote, not from whatever stands at the path
// just after: a replacement landing right after our rename is seen as foreign by the next save.
TEST_F(OtherWriterTest, AReplacementRightAfterOurRenameIsNotTakenForOurs) {
  auto store = open();
  ASSERT_TRUE(store_save_item(*store, card("a")));
  std::string foreign;
  after_library_rename = [&] { foreign = foreign_library({"x", "y", "z"}); };
  ASSERT_TRUE(store_save_item(*store, card("b")));
  ASSERT_FALSE(foreign.empty());
  Item edit = card("a");
  edit.name = "changed";
  expect_refused(store_save_item(*store, edit), foreign);
}

// A file that another program removed holds nothing to lose: the next save writes it again.
TEST_F(OtherWriterTest, ARemovedFileIsWrittenAgain) {
  auto store = open();
  ASSERT_TRUE(store_save_item(*store, card("a")));
  fs::remove(file("library.json"));
  ASSERT_TRUE(store_save_item(*store, card("b")));
  EXPECT_EQ(get("library.json"), write_library_json_pretty(store_get_items(*store)));
}

}  // namespace
}  // namespace qb::store::testing
