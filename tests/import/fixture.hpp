#pragma once
// A store in a temporary folder plus the media a test imports: tone WAV files, files of a
// given size, and ZIP archives with any entry names.

#include <gtest/gtest.h>
#include <zip.h>

#include <cmath>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "audio/wav.hpp"
#include "store/data/fixture.hpp"

namespace qb::import::testing {

namespace fs = std::filesystem;

// 16-bit mono PCM at 44,100 Hz: a sine of `amplitude` (full scale 1.0) lasting `ms`.
inline std::string wav_bytes(std::uint32_t ms, double amplitude = 0.5) {
  std::vector<float> samples(audio::kWavRate * ms / 1000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(amplitude * std::sin(i * 0.3));
  return audio::encode_wav_mono16(audio::to_pcm16(samples));
}

class ImportTest : public store::testing::StoreTest {
 protected:
  std::shared_ptr<store::Store> store;
  fs::path src() const { return tmp.path() / "src"; }

  void SetUp() override {
    store = open();
    fs::create_directories(src());
  }

  fs::path put_src(const std::string& rel, const std::string& bytes) {
    fs::path p = src() / rel;
    fs::create_directories(p.parent_path());
    qb::testing::write_file(p, bytes);
    return p;
  }
  // A file of exactly `size` bytes without writing them (sparse).
  fs::path sized_src(const std::string& rel, std::uintmax_t size) {
    fs::path p = put_src(rel, "");
    fs::resize_file(p, size);
    return p;
  }
  fs::path zip_src(const std::string& rel, const std::vector<std::pair<std::string, std::string>>& entries) {
    fs::path p = src() / rel;
    fs::create_directories(p.parent_path());
    int err = 0;
    zip_t* z = zip_open(p.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    EXPECT_NE(z, nullptr);
    std::deque<std::string> keep;
    for (const auto& [name, data] : entries) {
      keep.push_back(data);
      zip_source_t* s = zip_source_buffer(z, keep.back().data(), keep.back().size(), 0);
      EXPECT_GE(zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8), 0) << name;
    }
    EXPECT_EQ(zip_close(z), 0);
    return p;
  }

  std::set<std::string> media_files() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(media())) out.insert(e.path().filename().string());
    return out;
  }
  // Makes every library save fail: the temporary file's name is taken by a folder.
  void break_library_writes() { fs::create_directories(data() / "library.json.tmp"); }
};

}  // namespace qb::import::testing
