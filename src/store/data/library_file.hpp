#pragma once
// Saving library.json without writing every card again: the store remembers where each card's
// text lies in the file as this run last wrote it, and a save takes the unchanged cards' bytes
// from that file. The bytes equal what writing the whole list writes. The store also remembers
// which file it read or last wrote, so it never writes over one that another program put there.

#include <sys/types.h>

struct stat;

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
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

// Well above any real library (tens of thousands of cards take a few MiB); a larger file is not
// read at all, so a damaged or hostile one cannot take the memory of the machine.
inline constexpr std::uint64_t kMaxLibraryBytes = 64ull << 20;

// What identifies one version of library.json: a file replaced or edited by another program has
// another inode, size or modification time.
struct LibraryFileId {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const LibraryFileId&) const = default;
  static LibraryFileId of(const struct stat& st);
};

// library.json's text and the identity of the file it came from (`exists` false and nullopt when
// there is none). A file above kMaxLibraryBytes is refused unread and left where it is.
Result<std::optional<std::string>> read_library_file(const fs::path& path, LibraryFileId& read);

class LibraryLayout {
 public:
  // The file as opened at start-up: a save finding another file there refuses to replace it.
  void opened(const LibraryFileId& on_disk) { written_ = on_disk; }
  // Writes `slots` as library.json at `path` (the atomic save). The unchanged cards' text is
  // read back from the file as last written. When the file there is no longer the one this run
  // read or wrote, another program put it there: it is kept and the save fails (a file that is
  // gone holds nothing to lose and is written again). On failure the layout stays as it was.
  Status save(const fs::path& path, const std::vector<LibrarySlot>& slots);
  // After the library changed in memory without a save: the next save writes every card.
  void forget() { spans_.clear(), valid_ = false; }

 private:
  struct Span {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
  };
  bool reusable(const std::vector<LibrarySlot>& slots) const;

  std::vector<Span> spans_;  // one per card of the last save, in its order
  LibraryFileId written_{};  // the file this run read at start-up or last wrote
  bool valid_ = false;       // spans_ describe written_
};

}  // namespace qb::store
