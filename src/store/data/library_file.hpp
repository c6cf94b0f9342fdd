#pragma once
// Saving library.json without writing every card again: the store remembers where each card's
// text lies in the file as this run last wrote it, and a save takes the unchanged cards' bytes
// from that file. The bytes equal what writing the whole list writes.

#include <sys/types.h>

struct stat;

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <vector>

#include "error/error.hpp"
#include "store/item/records.hpp"

namespace qb::store {

namespace fs = std::filesystem;

// One card of a library about to be written: the card, and where its text was in the file as
// last written (its position in the library of that save), or `kChanged`.
struct LibrarySlot {
  static constexpr std::size_t kChanged = std::numeric_limits<std::size_t>::max();
  const Item* item = nullptr;
  std::size_t from = kChanged;
};

class LibraryLayout {
 public:
  // Writes `slots` as library.json at `path` (the atomic save). The unchanged cards' text is
  // read back from the file as last written, unless that file is no longer the one this run
  // wrote (then every card is written). On failure the layout stays as it was.
  Status save(const fs::path& path, const std::vector<LibrarySlot>& slots);
  // After the library changed in memory without a save: the next save writes every card.
  void forget() { spans_.clear(), valid_ = false; }

 private:
  struct Span {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
  };
  // What identifies the file this run last wrote.
  struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    std::int64_t mtime_ns = 0;
    bool operator==(const FileId&) const = default;
  };
  static FileId file_id(const struct stat& st);
  bool reusable(const std::vector<LibrarySlot>& slots) const;

  std::vector<Span> spans_;  // one per card of the last save, in its order
  FileId written_{};
  bool valid_ = false;
};

}  // namespace qb::store
