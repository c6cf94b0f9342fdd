// What the media trees open: regular files inside the folder only, without letting a FIFO or a
// link out of the folder reach the network thread or the data folder.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support.hpp"

namespace qb::server::testing {
namespace {

namespace fs = std::filesystem;

TEST(MediaFiles, OnlyRegularFilesInsideTheFolderAreServed) {
  Harness h;
  const fs::path media = h.services->media;
  const fs::path outside = h.dir.path() / "data";
  fs::create_directories(outside);
  std::ofstream(outside / "settings.json") << R"({"remoteToken":"secret"})";
  std::ofstream(media / "horn.wav") << "RIFF";
  fs::create_directories(media / "sub");
  std::ofstream(media / "sub" / "clip.mp3") << "ID3";
  fs::create_directory_symlink(outside, media / "linkdir");
  fs::create_symlink(outside / "settings.json", media / "link.json");
  ASSERT_EQ(::mkfifo((media / "x.wav").c_str(), 0600), 0);
  auto port = h.start();

  const std::pair<const char*, unsigned> cases[] = {
      {"/media/horn.wav", 200},  {"/media/sub/clip.mp3", 200},
      {"/media/x.wav", 404},     {"/media/linkdir/settings.json", 404},
      {"/media/link.json", 404}, {"/media/linkdir", 404},
      {"/media/sub", 404},
  };
  for (auto [target, status] : cases) {
    auto r = get(port, target);
    EXPECT_EQ(r.status, status) << target;
    EXPECT_EQ(r.body.find("secret"), std::string::npos) << target;
  }
  // The FIFO held nothing up: the server still answers.
  EXPECT_EQ(get(port, "/api/status").status, 200u);
}

TEST(PageFraming, OverlayAndWidgetPagesRefuseEveryFrame) {
  Harness h;
  auto port = h.start();
  for (const char* page : {"/overlay", "/widget/goal", "/widget/top", "/widget/recent"}) {
    auto r = get(port, page);
    EXPECT_EQ(r.status, 200u) << page;
    EXPECT_EQ(r.header("content-security-policy"), "frame-ancestors 'none'") << page;
  }
}

}  // namespace
}  // namespace qb::server::testing
