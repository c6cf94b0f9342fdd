#pragma once
// A data folder in a temporary place, opened with a manual clock.

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "runtime/clock.hpp"
#include "store/data/files.hpp"
#include "store/data/store.hpp"
#include "testing/temp.hpp"

namespace qb::store {

// The store's own test seam: its lock, to show which waits a save leaves readers.
struct StoreProbe {
  static std::shared_mutex& lock(const Store& store) { return store.lock_; }
};

}  // namespace qb::store

namespace qb::store::testing {

namespace fs = std::filesystem;

// Holds every save of one file inside its flush until released.
class HeldSaves {
 public:
  explicit HeldSaves(std::string file) : file_(std::move(file)) {
    set_save_flush_hook([this](const fs::path& target) {
      if (target.filename() != file_) return;
      std::unique_lock lk(mu_);
      ++entered_;
      cv_.notify_all();
      cv_.wait(lk, [&] { return released_; });
    });
  }
  ~HeldSaves() {
    release();
    set_save_flush_hook(nullptr);
  }
  void wait_entered(int n) {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return entered_ >= n; });
  }
  void release() {
    std::lock_guard lk(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::string file_;
  std::mutex mu_;
  std::condition_variable cv_;
  int entered_ = 0;
  bool released_ = false;
};

class StoreTest : public ::testing::Test {
 protected:
  qb::testing::TempDir tmp;
  rt::ManualClock clock{1'700'000'000'000};

  fs::path data() const { return tmp.path() / "data"; }
  fs::path media() const { return data() / "media"; }
  fs::path file(const std::string& name) const { return data() / name; }
  bool exists(const std::string& name) const { return fs::exists(file(name)); }

  void put(const std::string& name, const std::string& text) {
    fs::create_directories(file(name).parent_path());
    qb::testing::write_file(file(name), text);
  }
  std::string get(const std::string& name) const { return qb::testing::read_file(file(name)); }

  std::shared_ptr<Store> open() {
    auto s = store_open(data(), clock);
    if (!s) ADD_FAILURE() << s.error().display();
    return s ? *s : nullptr;
  }

  // A card with a sound and an image file, either left empty when "" is given.
  static Item card(std::string id, std::string sound = "", std::string image = "") {
    Item it;
    it.id = std::move(id);
    it.name = it.id;
    it.created_at = 1;
    if (!sound.empty()) {
      it.sound.emplace();
      it.sound->file = std::move(sound);
    }
    if (!image.empty()) {
      it.visual.emplace();
      it.visual->source = visual_source::File{std::move(image), MediaKind::Image};
    }
    return it;
  }

  static std::vector<std::string> ids_of(const std::vector<Item>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.id);
    return out;
  }
};

}  // namespace qb::store::testing
