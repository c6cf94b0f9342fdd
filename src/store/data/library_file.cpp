#include "store/data/library_file.hpp"

#include <sys/stat.h>

#include <fmt/core.h>
#include <cerrno>

#include "files/files.hpp"
#include "json/write.hpp"
#include "store/data/file_text.hpp"
#include "store/data/files.hpp"
#include "store/item/item_json.hpp"

namespace qb::store {

namespace {

// library.json is "[", then each card on a line of its own after ",", indented two spaces, then
// "\n]"; an empty library is "[]". The same text the pretty writer gives for the whole array.
constexpr std::string_view kFirstSeparator = "\n  ";
constexpr std::string_view kSeparator = ",\n  ";

}  // namespace

LibraryFileId LibraryFileId::of(const struct stat& st) {
  return LibraryFileId{true, st.st_dev, st.st_ino, st.st_size,
                       st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec};
}

Result<std::optional<std::string>> read_library_file(const fs::path& path, LibraryFileId& read) {
  read = {};
  files::Fd fd = files::open_for_reading(path);
  if (!fd) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return fail(os_error(errno).context(reading(path)));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(os_error(errno).context(reading(path)));
  if (!S_ISREG(st.st_mode)) return fail(os_error(S_ISDIR(st.st_mode) ? EISDIR : EINVAL).context(reading(path)));
  if (static_cast<std::uint64_t>(st.st_size) > kMaxLibraryBytes)
    return fail(
        Error(fmt::format("the file is {} MiB, more than the {} MiB a library can be; it was left as it is",
                          (static_cast<std::uint64_t>(st.st_size) + (1 << 20) - 1) >> 20, kMaxLibraryBytes >> 20))
            .context(reading(path)));
  // The bytes of the version whose identity is kept: a save replaces the file by a rename, never
  // in place, so they do not change under the read.
  std::string text;
  bool whole = true;
  errno = 0;
  // Sized first, then read: the size is the file's, never the room the string happens to have.
  text.resize(static_cast<std::size_t>(st.st_size));
  whole = files::read_at(fd.get(), text.data(), text.size(), 0);
  if (!whole) return fail(os_error(errno ? errno : EIO).context(reading(path)));
  read = LibraryFileId::of(st);
  return std::optional<std::string>(std::move(text));
}

bool LibraryLayout::reusable(const std::vector<LibrarySlot>& slots) const {
  if (!valid_) return false;
  for (const auto& s : slots)
    if (s.from != LibrarySlot::kChanged && s.from >= spans_.size()) return false;
  return true;
}

Status LibraryLayout::save(const fs::path& path, const std::vector<LibrarySlot>& slots) {
  // Another program (or another run on this folder) may have replaced or edited the file since:
  // writing this run's list over it would lose what it holds.
  files::Fd old = files::open_for_reading(path);
  if (!old && errno != ENOENT) return fail(os_error(errno).context(reading(path)));
  if (old) {
    struct stat st {};
    if (::fstat(old.get(), &st) != 0) return fail(os_error(errno).context(reading(path)));
    if (LibraryFileId::of(st) != written_)
      return fail(Error("another program changed it since Quibbet read it; it was kept and this change was not "
                        "saved (restart Quibbet to load that file)")
                      .context("replacing " + path.string()));
  }
  if (!reusable(slots)) old = files::Fd();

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
        while (j < slots.size() && slots[j].from != LibrarySlot::kChanged && slots[j].from == slots[j - 1].from + 1)
          ++j;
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
      write_card_for_file(*slots[i].item, w);
      spans[i] = Span{at, out.size() - at};
      ++i;
    }
    out += "\n]";
    return true;
  };
  if (!build(bool(old))) build(false);
  old = files::Fd();

  struct stat st {};
  if (auto w = write_file_atomic(path, out, &st); !w) return w;
  written_ = LibraryFileId::of(st);
  valid_ = true;
  spans_ = std::move(spans);
  return {};
}

}  // namespace qb::store
