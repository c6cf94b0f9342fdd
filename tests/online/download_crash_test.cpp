// A link import killed at any step leaves nothing in the media folder once the next start has
// swept, and the downloaded file is durable before the library save that names it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <mutex>

#include "files/files.hpp"
#include "import/clip.hpp"
#include "import/download.hpp"
#include "store/data/store.hpp"
#include "web_fixture.hpp"

namespace qb::import {
namespace {

using netkit::HttpExchange;
using netkit::HttpServer;
using online::testing::WebTest;

// Runs real link imports against a loopback server while a step hook watches the file operations
// they perform. The first test forks a child for each case and kills it at the chosen step; the
// parent then reopens the store and looks for leftovers. The second lets one import finish, keeps
// its steps as Seen records and compares their positions.
struct Seen {
  files::Step step;
  fs::path from, to;
};

bool is_library_rename(const Seen& s) { return s.step == files::Step::rename && s.to.filename() == "library.json"; }

class DownloadCrashTest : public WebTest {
 protected:
  HttpServer server{[](HttpExchange& ex) {
    ex.respond(200, online::testing::tone_wav(300), {{"Content-Type", "audio/wav"}});
  }};
  void SetUp() override {
    WebTest::SetUp();
    // The server listens on loopback, which downloads refuse unless its exact address is exempted.
    // import() builds its limits from services on each call, so the exemption has to be in place
    // by then.
    exempt(server);
  }
  Result<Item> import(const std::string& url) {
    WebImportOptions options;
    options.download = download_limits(services);
    return import_url(runtime, *store, services, url, options);
  }
};

TEST_F(DownloadCrashTest, KilledImportLeavesNothingInMedia) {
  const std::vector<std::pair<std::string, std::function<bool(const Seen&)>>> cases = {
      {"while the body arrives",
       [](const Seen& s) {
         return s.step == files::Step::write && s.from.filename().string().starts_with(".download-");
       }},
      {"once downloaded, as the library write begins",
       [](const Seen& s) { return s.step == files::Step::create && s.from.filename() == "library.json.tmp"; }},
      {"at the library's rename", is_library_rename},
  };
  for (const auto& [name, at] : cases) {
    SCOPED_TRACE(name);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child must not return into the test body; _exit ends it without running exit handlers or
    // destructors inherited from the parent.
    if (pid == 0) {
      files::StepHookGuard crash([&at](files::Step step, const fs::path& from, const fs::path& to) {
        // SIGKILL cannot be caught, so no cleanup code runs in the child. Returning 0 lets the
        // other steps go on.
        if (at(Seen{step, from, to})) ::raise(SIGKILL);
        return 0;
      });
      (void)import(server.url("/boom.wav"));
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the import ran to its end without meeting its step";
    store = open();
    EXPECT_TRUE(store::store_get_items(*store).empty());
    EXPECT_TRUE(media_files().empty());
    EXPECT_FALSE(fs::exists(staging()));
  }
}

// The downloaded file's data, then the folder entry holding it, before the library's rename; the
// card's file is in the media folder once the import answers.
TEST_F(DownloadCrashTest, DownloadIsFlushedBeforeTheLibraryNamesIt) {
  std::vector<Seen> seen;
  std::mutex mu;
  files::StepHookGuard trace([&](files::Step step, const fs::path& from, const fs::path& to) {
    std::lock_guard g(mu);
    seen.push_back({step, from, to});
    return 0;
  });
  auto card = import(server.url("/boom.wav"));
  ASSERT_TRUE(card) << card.error().display();
  // Taken only after the import has answered: the hook locks the same mutex, so holding it earlier
  // would block the import.
  std::lock_guard g(mu);
  // Gives the index of the first match. Without one the test fails but goes on, with seen.size()
  // as the index.
  auto first = [&](const std::function<bool(const Seen&)>& what) {
    auto it = std::find_if(seen.begin(), seen.end(), what);
    EXPECT_NE(it, seen.end());
    return it - seen.begin();
  };
  const auto data_flush = first([](const Seen& s) {
    return s.step == files::Step::flush && s.from.filename().string().starts_with(".download-");
  });
  const auto folder_flush =
      first([&](const Seen& s) { return s.step == files::Step::flush_folder && s.from == staging(); });
  const auto save = first(is_library_rename);
  EXPECT_LT(data_flush, folder_flush);
  EXPECT_LT(folder_flush, save);
  EXPECT_EQ(media_files(), (std::set<std::string>{card->sound->file}));
}

}  // namespace
}  // namespace qb::import
