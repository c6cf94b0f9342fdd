#pragma once
// Importing chosen files, folders and ZIP archives: every media file found becomes a card, an
// audio file and a picture or video of the same name in the same folder become one card, and
// whatever cannot be imported becomes one line of text while the rest goes on.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "import/zip_archive.hpp"
#include "store/item/records.hpp"

namespace qb::store {
class Store;
}

namespace qb::import {

inline constexpr std::size_t kMaxQueuedFiles = 500;
// Subfolders at most this many levels below a chosen folder are searched.
inline constexpr int kMaxFolderDepth = 6;

struct ImportResult {
  std::vector<Item> items;
  std::vector<std::string> errors;  // in English, for the log
  std::vector<std::string> shown;   // the same lines, in order, as the windows translate them
};

struct ImportLimits {
  std::size_t files = kMaxQueuedFiles;
  ArchiveLimits archive;
};

// Never fails as a whole; the cards are saved together, with one write, once all are built.
ImportResult import_paths(store::Store& store, const std::vector<std::filesystem::path>& paths,
                          const ImportLimits& limits = {});

// {"items":[…],"errors":[…]} with the lines the windows translate
std::string result_json(const ImportResult& result);

}  // namespace qb::import
