// The ZIP entry handling over arbitrary archives: never crash, never write outside the
// target folder, never keep more bytes than the limits allow, and leave nothing behind when an
// archive fails.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "import/zip_archive.hpp"

namespace fs = std::filesystem;
using namespace qb::import;

namespace {

// The folder is made on the first call and reused for the rest of the process, so each run has to
// empty it before it returns.
const fs::path& target_dir() {
  static const fs::path dir = [] {
    std::string tmpl = (fs::temp_directory_path() / "qb-zip-fuzz-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in the buffer, so the path may be built only
    // after it succeeds.
    if (!mkdtemp(tmpl.data())) std::abort();
    return fs::path(tmpl);
  }();
  return dir;
}

// Names that are not taken pass unchecked. For a taken name, a file part such as "a/b" or ".."
// aborts, as does an empty folder part.
void check_name(std::string_view name) {
  EntryName n = check_zip_entry_name(name);
  if (n.verdict != EntryVerdict::take) return;
  if (name.find(':') != std::string_view::npos || name.starts_with('/') || name.starts_with('\\')) std::abort();
  if (n.file.find_first_of("/\\") != std::string::npos || n.file == "..") std::abort();
  for (const auto& d : n.dirs)
    if (d == ".." || d.empty() || d.find_first_of("/\\") != std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check_name(bytes.substr(0, 256));

  ArchiveJob job;
  job.media_dir = target_dir();
  job.room = 8;
  job.limits = {4096, 16384};
  job.label = "fuzz.zip";
  auto out = extract_zip_bytes(bytes, job);

  std::uintmax_t kept = 0;
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(target_dir())) {
    ++files;
    kept += fs::file_size(e.path());
  }
  // The count comes from the disk, so a file left by a failed extraction shows up even though no
  // result lists it.
  if (!out && files != 0) std::abort();
  if (out) {
    if (files != out->entries.size() || out->entries.size() > job.room) std::abort();
    if (kept > job.limits.total_bytes + 1) std::abort();
    for (const auto& e : out->entries) {
      // A path with a folder part differs from its own filename: "a/b" gives "b" and aborts.
      if (fs::path(e.file).filename() != fs::path(e.file)) std::abort();
      if (fs::file_size(target_dir() / e.file) > job.limits.entry_bytes) std::abort();
    }
  }
  // Leftovers would be counted against the next input's archive.
  for (const auto& e : fs::directory_iterator(target_dir())) fs::remove(e.path());
  return 0;
}
