// Saves, imports and attaches the disk refuses (full, read-only) answer keyed texts of their own
// that name the data folder, whichever file the refused write was for.
#include <gtest/gtest.h>

#include <cerrno>

#include "commands/command_world.hpp"
#include "files/files.hpp"
#include "json/json.hpp"
#include "json/keyed_text.hpp"
#include "store/data/store.hpp"

namespace qb::commands {
namespace {

namespace fs = std::filesystem;

// A whole WAV of silence, 16-bit mono at 8 kHz.
std::string silent_wav(std::uint32_t ms) {
  const std::uint32_t data = ms * 16;
  auto u32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  std::string h = "RIFF" + u32(36 + data) + "WAVEfmt " + u32(16);
  h += std::string{1, 0, 1, 0} + u32(8000) + u32(16000) + std::string{2, 0, 16, 0};
  return h + "data" + u32(data) + std::string(data, '\0');
}

bool inside(const fs::path& dir, const fs::path& p) {
  auto rel = p.lexically_relative(dir);
  return !rel.empty() && *rel.begin() != "..";
}

TEST(DiskRefusals, EachChangeAnswersTheDataFolderKey) {
  struct Refusal {
    int error;
    std::string key;
  };
  for (const Refusal& refusal : {Refusal{ENOSPC, "err.disk.full"}, Refusal{EROFS, "err.disk.readOnly"},
                                 Refusal{EACCES, "err.disk.denied"}, Refusal{EIO, "err.save.failed"}}) {
    SCOPED_TRACE(refusal.key);
    testing::CommandWorld w;
    const fs::path data = w.store->data_dir();
    Item c;
    c.id = "c";
    c.name = "Card";
    ASSERT_TRUE(store::store_save_item(*w.store, c));
    const fs::path src = w.dir.path() / "src";
    fs::create_directories(src);
    testing::write_file(src / "boom.wav", silent_wav(100));
    const std::string boom = (src / "boom.wav").string();
    files::StepHookGuard refuse([&](files::Step step, const fs::path& from, const fs::path&) {
      bool writes = step == files::Step::create || step == files::Step::write;
      return writes && inside(data, from) ? refusal.error : 0;
    });
    const std::vector<std::pair<std::string, std::string>> calls = {
        {"save_item", R"({"item":{"id":"c","name":"Card","favorite":true}})"},
        {"save_settings", R"({"settings":{"masterVolume":0.5}})"},
        {"import_files", R"({"paths":[")" + boom + R"("]})"},
        {"attach_file", R"({"id":"c","path":")" + boom + R"("})"},
    };
    for (const auto& [command, args] : calls) {
      auto a = w.call(command, args);
      EXPECT_FALSE(a.ok) << command;
      auto v = json::parse(a.value);
      ASSERT_TRUE(v && v->is_string()) << command << ": " << a.value;
      // The line the windows translate, the folder in it where the streamer can mend the disk, and
      // the failure's own words (its file and the system's text) for "Details".
      const std::string& shown = v->as_string();
      ASSERT_TRUE(shown.starts_with(refusal.key + "{")) << command << ": " << shown;
      auto named = json::parse(std::string_view(shown).substr(refusal.key.size()));
      ASSERT_TRUE(named && named->is_object()) << shown;
      if (refusal.error != EIO) {
        EXPECT_EQ(named->find("dir")->as_string(), data.string()) << command;
      }
      const json::Value* detail = named->find("detail");
      ASSERT_TRUE(detail && detail->is_string()) << command << ": " << shown;
      EXPECT_NE(detail->as_string().find(data.string()), std::string::npos) << command << ": " << shown;
      EXPECT_NE(detail->as_string().find(os_error(refusal.error).message()), std::string::npos) << command;
    }
    // Nothing half-made stays: the card and the settings as they were, no media.
    EXPECT_FALSE(store::store_get_item(*w.store, "c")->favorite);
    EXPECT_EQ(store::store_get_items(*w.store).size(), 1u);
    EXPECT_TRUE(fs::is_empty(w.store->media_dir()));
  }
}

}  // namespace
}  // namespace qb::commands
