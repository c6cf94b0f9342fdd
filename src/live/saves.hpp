#pragma once
// The tip session's files written off the thread that changed them: the session file and the
// handled-tip history change on the socket and timer threads, which must not wait for the disk.
// Each file is still replaced atomically; saves run one at a time in the order they were asked,
// and a newer save of a file still waiting its turn replaces the older one.

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace qb::live {

class FileSaves : public std::enable_shared_from_this<FileSaves> {
 public:
  using Spawner = std::function<void(std::function<void()>)>;
  // `spawn` runs the writer (the blocking pool); none: every save is done at once.
  explicit FileSaves(Spawner spawn) : spawn_(std::move(spawn)) {}

  // `bytes` replaces the file, none removes it (a failed removal is not logged). A failed write
  // is logged as "live: {failure}: {error}".
  void save(std::filesystem::path path, std::optional<std::string> bytes, std::string failure);
  // Waits until every save asked for so far is done: before a file is read back, and at the end.
  void flush();

 private:
  struct Save {
    std::optional<std::string> bytes;
    std::string failure;
  };
  void drain();
  static void write(const std::filesystem::path& path, const Save& save);

  Spawner spawn_;
  std::mutex mu_;
  std::condition_variable done_;
  std::map<std::filesystem::path, Save> waiting_;
  std::deque<std::filesystem::path> order_;
  bool running_ = false;
};

}  // namespace qb::live
