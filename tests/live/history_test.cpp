// The handled-tip history: caps, files and their names, damaged files, and memory-only saves.
#include <gtest/gtest.h>

#include "ids/ids.hpp"
#include "live/history.hpp"
#include "testing/temp.hpp"

namespace qb::live {
namespace {

using qb::testing::read_file;
using qb::testing::TempDir;
using qb::testing::write_file;

// Follows handled tips from memory to disk and back. A history keeps a bounded list of seqs plus a
// map of voice results, stored in two files whose names derive from one path. Saving reports
// whether the seq was new, and loading turns unusable files into empty parts.
TEST(TipHistory, FileNamesCarryTheKeyDigest) {
  auto p = tip_history_path("/d", "acct");
  std::string h = ids::sha256_hex("acct").substr(0, 16);
  EXPECT_EQ(p, std::filesystem::path("/d/trune-live-seqs-" + h + ".json"));
  EXPECT_EQ(voices_path_for(p), std::filesystem::path("/d/trune-live-seqs-" + h + ".voices.json"));
}

TEST(TipHistory, SavesOnceAndWritesBothFiles) {
  TempDir dir;
  auto path = tip_history_path(dir.path(), "acct");
  TipHistory h = load_tip_history(path);
  EXPECT_TRUE(h.seqs.empty());
  EXPECT_TRUE(save_tip_history(h, 7, "spoken"));
  EXPECT_TRUE(save_tip_history(h, 9, std::nullopt));
  EXPECT_EQ(read_file(path), "[7,9]");
  EXPECT_EQ(read_file(voices_path_for(path)), R"({"7":"spoken"})");
  // A known seq is refused, and its first result "spoken" is not overwritten by "skipped".
  EXPECT_FALSE(save_tip_history(h, 7, "skipped"));
  EXPECT_EQ(lookup_spoken_voice(h, 7), "spoken");
  EXPECT_EQ(lookup_spoken_voice(h, 9), std::nullopt);
  EXPECT_EQ(history_last_seq(h), 9u);
  // No temporary file may be left beside the real one after a save.
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));
  EXPECT_EQ(load_tip_history(path), h);
}

TEST(TipHistory, KeepsTheNewest500) {
  TempDir dir;
  auto path = dir / "seqs.json";
  TipHistory h;  // filled in memory; every save with a path writes both files
  for (std::uint64_t s = 1; s <= 500; ++s)
    save_tip_history(h, s, s == 1 ? std::optional<std::string>("spoken") : std::nullopt);
  EXPECT_EQ(h.voices.size(), 1u);
  // Setting the path this late spares 500 rounds of file writing; the next save writes the whole
  // history.
  h.seqs_path = path;
  save_tip_history(h, 501, std::nullopt);
  EXPECT_EQ(h.seqs.size(), 500u);
  EXPECT_EQ(load_tip_history(path).seqs, h.seqs);
  // Saving 501 pushes out seq 1, and its voice entry goes with it.
  EXPECT_EQ(h.seqs.front(), 2u);
  EXPECT_TRUE(h.voices.empty());

  std::string six_hundred = "[";
  for (int s = 1; s <= 600; ++s) six_hundred += (s > 1 ? "," : "") + std::to_string(s);
  write_file(path, six_hundred + "]");
  auto loaded = load_tip_history(path);
  EXPECT_EQ(loaded.seqs.size(), 500u);
  // The last 500 of 600 start at 101.
  EXPECT_EQ(loaded.seqs.front(), 101u);
}

TEST(TipHistory, DamagedOrMismatchedFilesLoadAsEmptyParts) {
  TempDir dir;
  auto path = dir / "s.json";
  write_file(path, "[3,4]");
  write_file(voices_path_for(path), R"({"3":"spoken","8":"skipped"})");
  auto h = load_tip_history(path);
  // Seq 8 is not in the history, so its voice entry is dropped on loading.
  EXPECT_EQ(h.voices, (std::map<std::uint64_t, std::string>{{3, "spoken"}}));

  // An object where the list belongs leaves no seqs, so the intact voices file has nothing to
  // attach to.
  write_file(path, R"({"3":1})");
  auto bad = load_tip_history(path);
  EXPECT_TRUE(bad.seqs.empty());
  EXPECT_TRUE(bad.voices.empty());

  write_file(path, "[3]");
  // The key is not a number, which voids the voices but not the seqs file.
  write_file(voices_path_for(path), R"({"three":"spoken"})");
  EXPECT_TRUE(load_tip_history(path).voices.empty());
}

TEST(TipHistory, WithoutAPathOnlyMemoryChanges) {
  TempDir dir;
  TipHistory h;
  EXPECT_TRUE(save_tip_history(h, 1, "skipped"));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  EXPECT_EQ(lookup_spoken_voice(h, 1), "skipped");
}

}  // namespace
}  // namespace qb::live
