/*
 * Copies the media entries of a ZIP archive, from disk or from memory, into a folder. Both entry
 * points open a libzip handle and pass it to an Extractor, whose walk vets each name, filters by
 * type and declared size, then lets copy_entry stream the bytes. The count of bytes read runs
 * across all entries, and going over its limit fails the archive. On failure, run deletes the
 * files recorded so far.
 */
#include "import/zip_archive.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include "text/text.hpp"

namespace qb::import {

namespace fs = std::filesystem;

namespace {

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

struct EntryCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using EntryPtr = std::unique_ptr<zip_file_t, EntryCloser>;

// Closes the descriptor on each early return; -1 means that nothing is left to close.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

Error zip_error_of(int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  Error out(zip_error_strerror(&e));
  zip_error_fini(&e);
  return out;
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// Writes all of `data` to `fd`.
bool write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      // A signal interrupted the write before any byte went out, so it is tried again. Other
      // errors leave errno for the caller.
      if (errno == EINTR) continue;
      return false;
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

class Extractor {
 public:
  Extractor(zip_t* zip, const ArchiveJob& job) : zip_(zip), job_(job) {}

  Result<ArchiveOutcome> run() {
    auto r = walk();
    if (!r) {
      // A failing copy_entry removes its own partial file, so only the recorded entries are left
      // to delete.
      for (const auto& e : out_.entries) remove_quietly(job_.media_dir / e.file);
      return fail(std::move(r.error()));
    }
    return std::move(out_);
  }

 private:
  Status walk() {
    zip_int64_t count = zip_get_num_entries(zip_, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
      auto idx = static_cast<zip_uint64_t>(i);
      zip_stat_t st;
      zip_stat_init(&st);
      EntryPtr entry(zip_fopen_index(zip_, idx, 0));
      if (!entry || zip_stat_index(zip_, idx, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
        return fail(Error(zip_strerror(zip_)));
      std::string_view raw(st.name);
      if (raw.ends_with('/') || raw.ends_with('\\')) continue;
      EntryName name = check_zip_entry_name(raw);
      if (name.verdict == EntryVerdict::unsafe) {
        warn("zip " + job_.label + ": rejected unsafe entry " + std::string(raw));
        continue;
      }
      if (name.verdict != EntryVerdict::take) continue;
      fs::path file_name(name.file);
      std::string ext = file_extension_lower(file_name);
      MediaType kind = media_kind_for_extension(ext);
      if (kind == MediaType::unsupported) continue;
      // The declared size only saves the work of copying; an entry that passes is measured again
      // by the bytes actually read.
      if ((st.valid & ZIP_STAT_SIZE) && st.size > job_.limits.entry_bytes) {
        warn(too_large(raw));
        ++out_.too_large;
        continue;
      }
      // Asked after the filters, so an unsupported file beyond the last free place does not set
      // limit_reached. Stopping here is a success, and the entries so far are kept.
      if (out_.entries.size() >= job_.room) {
        out_.limit_reached = true;
        return {};
      }
      std::string stem = file_stem_text(file_name);
      std::string target_name = job_.name_file(stem, ext);
      fs::path target = job_.media_dir / target_name;
      auto copied = copy_entry(entry.get(), target);
      if (!copied) return fail(std::move(copied.error()));
      total_ += *copied;
      // The file is not recorded yet, so it must be deleted here. Its bytes still count towards
      // the total, which may fail the archive at this point.
      if (*copied > job_.limits.entry_bytes) {
        remove_quietly(target);
        if (total_ > job_.limits.total_bytes) return fail(std::string(kArchiveTooLarge));
        warn(too_large(raw));
        ++out_.too_large;
        continue;
      }
      std::string folder;
      for (const auto& d : name.dirs) folder += (folder.empty() ? "" : "/") + d;
      // Recorded before the total is checked, so that run also deletes this file if the check
      // fails.
      out_.entries.push_back({std::move(folder), std::move(stem), std::move(target_name), kind});
      if (total_ > job_.limits.total_bytes) return fail(std::string(kArchiveTooLarge));
    }
    return {};
  }

  // Streams the entry into `target`, reading no more than one byte past either limit, and
  // answers the bytes read.
  Result<std::uint64_t> copy_entry(zip_file_t* entry, const fs::path& target) {
    Fd out;
    out.fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out.fd < 0) return fail(os_error(errno).context("creating " + target.string()));
    // The extra byte tells an entry that just fits from one that is too big. With limits of 10 per
    // entry and 25 in total, and 20 already read, the budget is the smaller of 11 and 6: five
    // bytes bring the total to 25 and pass, a sixth makes it 26 and fails the archive.
    std::uint64_t budget = job_.limits.entry_bytes + 1;
    std::uint64_t left_in_total = job_.limits.total_bytes >= total_ ? job_.limits.total_bytes - total_ + 1 : 1;
    if (left_in_total < budget) budget = left_in_total;
    std::uint64_t read = 0;
    char buf[64 * 1024];
    while (read < budget) {
      std::uint64_t want = std::min<std::uint64_t>(sizeof buf, budget - read);
      zip_int64_t n = zip_fread(entry, buf, want);
      if (n < 0) {
        Error e(zip_file_strerror(entry));
        remove_quietly(target);
        return fail(std::move(e).context(extracting_into(target)));
      }
      if (n == 0) break;
      if (!write_all(out.fd, buf, static_cast<std::size_t>(n))) {
        // Taken before the removal, which may change errno.
        Error e = os_error(errno);
        remove_quietly(target);
        return fail(std::move(e).context(extracting_into(target)));
      }
      read += static_cast<std::uint64_t>(n);
    }
    // Closed by hand because a delayed write error may surface only now; fd then becomes -1 so
    // that the destructor does not close the same number again.
    if (::close(out.fd) != 0) {
      out.fd = -1;
      Error e = os_error(errno);
      remove_quietly(target);
      return fail(std::move(e).context(extracting_into(target)));
    }
    out.fd = -1;
    return read;
  }

  std::string too_large(std::string_view raw) const {
    return "zip " + job_.label + ": skipped " + std::string(raw) + " (larger than " + kMaxMediaLimitText + " MB)";
  }
  void warn(const std::string& text) const {
    if (job_.warn) job_.warn(text);
  }

  zip_t* zip_;
  const ArchiveJob& job_;
  ArchiveOutcome out_;
  std::uint64_t total_ = 0;
};

}  // namespace

// For example, "a/./b//c.mp3" gives the dirs a and b and the file c.mp3, while "a/b/" is a
// directory with both segments in dirs and no file. An unsafe name gives back neither dirs nor
// file.
EntryName check_zip_entry_name(std::string_view name) {
  EntryName out;
  if (name.starts_with('/') || name.starts_with('\\') || name.find(':') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    out.verdict = EntryVerdict::unsafe;
    return out;
  }
  if (name.ends_with('/') || name.ends_with('\\')) out.verdict = EntryVerdict::directory;
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view seg = name.substr(start, end - start);
    if (seg == "..") {
      out.verdict = EntryVerdict::unsafe;
      out.dirs.clear();
      return out;
    }
    if (!seg.empty() && seg != ".") segments.emplace_back(seg);
    start = end + 1;
  }
  bool hidden = false;
  for (const auto& s : segments)
    if (s.starts_with('.') || text::ascii_iequals(s, "__MACOSX")) hidden = true;
  // Only take gives way to hidden: a name such as ".x/" stays a directory.
  if (hidden && out.verdict == EntryVerdict::take) out.verdict = EntryVerdict::hidden;
  if (!segments.empty() && out.verdict != EntryVerdict::directory) {
    out.file = std::move(segments.back());
    segments.pop_back();
  }
  out.dirs = std::move(segments);
  return out;
}

Result<ArchiveOutcome> extract_zip_file(const fs::path& path, const ArchiveJob& job) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error(errno).context(opening(path)));
  int code = 0;
  // On success libzip takes over fd; on failure it is still ours to close.
  ZipPtr zip(zip_fdopen(fd, ZIP_RDONLY, &code));
  if (!zip) {
    ::close(fd);
    return fail(zip_error_of(code).context("not a valid zip archive"));
  }
  return Extractor(zip.get(), job).run();
}

Result<ArchiveOutcome> extract_zip_bytes(std::string_view bytes, const ArchiveJob& job) {
  zip_error_t err;
  zip_error_init(&err);
  // The 0 tells libzip not to free the buffer, so the caller's bytes must stay in place until
  // extraction ends.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  if (!src) {
    Error e(zip_error_strerror(&err));
    zip_error_fini(&err);
    return fail(std::move(e).context("not a valid zip archive"));
  }
  // An opened archive owns src, but a failed open leaves it to the caller, hence the explicit
  // free.
  ZipPtr zip(zip_open_from_source(src, ZIP_RDONLY, &err));
  if (!zip) {
    zip_source_free(src);
    Error e(zip_error_strerror(&err));
    zip_error_fini(&err);
    return fail(std::move(e).context("not a valid zip archive"));
  }
  zip_error_fini(&err);
  return Extractor(zip.get(), job).run();
}

}  // namespace qb::import
