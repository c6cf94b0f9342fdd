#pragma once
// Unpacking a ZIP archive's media entries into the media folder. Entry names never reach a
// path: each extracted file gets a fresh name from the slug of its stem, and names that try
// to climb out of the archive, start at the root or name a drive are refused outright.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "import/media_types.hpp"

namespace qb::import {

inline constexpr std::uint64_t kMaxArchiveBytes = 524'288'000;
inline constexpr std::string_view kArchiveTooLarge = "archive is larger than 500 MB uncompressed";

enum class EntryVerdict { take, directory, unsafe, hidden };

struct EntryName {
  EntryVerdict verdict = EntryVerdict::take;
  std::vector<std::string> dirs;  // the segments before the file name
  std::string file;               // the last segment ("" when there is none)
};

// Segments are split on "/" and "\" with empty and "." segments dropped. Unsafe: a leading
// "/" or "\", any ":" or NUL, or a ".." segment. Hidden: a segment starting with "." or equal
// to "__MACOSX" in any ASCII case.
EntryName check_zip_entry_name(std::string_view name);

struct ArchiveLimits {
  std::uint64_t entry_bytes = kMaxMediaBytes;
  std::uint64_t total_bytes = kMaxArchiveBytes;
};

// One media entry now in the media folder.
struct ExtractedEntry {
  std::string folder;  // the entry's folders joined with "/"
  std::string stem;
  std::string file;  // bare name in the media folder
  MediaType kind = MediaType::audio;
};

struct ArchiveOutcome {
  std::vector<ExtractedEntry> entries;
  bool limit_reached = false;  // a media entry found no room
  std::size_t too_large = 0;   // media entries left out for their size
};

struct ArchiveJob {
  std::filesystem::path media_dir;
  std::size_t room = 0;  // candidates that may still be queued
  ArchiveLimits limits;
  std::string label;  // the archive path, for warnings
  std::function<void(const std::string&)> warn;
  // The new bare file name for a stem and extension.
  std::function<std::string(std::string_view, std::string_view)> name_file = unique_media_file_name;
};

// Extracts the media entries of the archive at `path`. Bytes are counted as they are read, not
// as the directory declares them. A failed archive leaves none of its files behind.
Result<ArchiveOutcome> extract_zip_file(const std::filesystem::path& path, const ArchiveJob& job);
// The same over an archive held in memory.
Result<ArchiveOutcome> extract_zip_bytes(std::string_view bytes, const ArchiveJob& job);

}  // namespace qb::import
