#include "store/data/library_file.hpp"

#include <sys/stat.h>

#include "files/files.hpp"
#include "json/write.hpp"
#include "store/data/files.hpp"
#include "store/item/item_json.hpp"

namespace qb::store {

namespace {

// library.json is "[", then each card on a line of its own after ",", indented two spaces, then
// "\n]"; an empty library is "[]". The same text the pretty writer gives for the whole array.
constexpr std::string_view kFirstSeparator = "\n  ";
constexpr std::string_view kSeparator = ",\n  ";

}  // namespace

LibraryLayout::FileId LibraryLayout::file_id(const struct stat& st) {
  return FileId{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec};
}

bool LibraryLayout::reusable(const std::vector<LibrarySlot>& slots) const {
  if (!valid_) return false;
  for (const auto& s : slots)
    if (s.from != LibrarySlot::kChanged && s.from >= spans_.size()) return false;
  return true;
}

Status LibraryLayout::save(const fs::path& path, const std::vector<LibrarySlot>& slots) {
  files::Fd old;
  if (reusable(slots)) {
    old = files::open_for_reading(path);
    struct stat st {};
    // Another program may have replaced or edited the file: then its bytes are not ours to copy.
    if (old && (::fstat(old.get(), &st) != 0 || file_id(st) != written_)) old = files::Fd();
  }

  // Builds the file's bytes and where each card lands; false when the old file could not be
  // read back, which the caller answers by writing every card.
  std::string out;
  std::vector<Span> spans(slots.size());
  auto build = [&](bool reuse) {
    out.clear();
    if (reuse) out.reserve(static_cast<std::size_t>(written_.size) + 4096);
    if (slots.empty()) {
      out = "[]";
      return true;
    }
    out += '[';
    for (std::size_t i = 0; i < slots.size();) {
      out += i ? kSeparator : kFirstSeparator;
      if (reuse && slots[i].from != LibrarySlot::kChanged) {
        // Cards that stood side by side in the old file are one read: the separators between
        // them are the same bytes.
        std::size_t j = i + 1;
        while (j < slots.size() && slots[j].from != LibrarySlot::kChanged && slots[j].from == slots[j - 1].from + 1) ++j;
        const Span& first = spans_[slots[i].from];
        const Span& last = spans_[slots[j - 1].from];
        const std::uint64_t begin = first.offset, length = last.offset + last.length - begin;
        const std::size_t at = out.size();
        out.resize(at + static_cast<std::size_t>(length));
        if (!files::read_at(old.get(), out.data() + at, static_cast<std::size_t>(length), begin)) return false;
        for (std::size_t k = i; k < j; ++k) {
          const Span& was = spans_[slots[k].from];
          spans[k] = Span{at + (was.offset - begin), was.length};
        }
        i = j;
        continue;
      }
      const std::size_t at = out.size();
      auto w = json::TextWriter::pretty(out, "  ", 1);
      write_item_json_pretty(*slots[i].item, w);
      spans[i] = Span{at, out.size() - at};
      ++i;
    }
    out += "\n]";
    return true;
  };
  if (!build(bool(old))) build(false);
  old = files::Fd();

  if (auto w = write_file_atomic(path, out); !w) return w;
  struct stat st {};
  valid_ = ::stat(path.c_str(), &st) == 0;
  written_ = file_id(st);
  spans_ = std::move(spans);
  return {};
}

}  // namespace qb::store
