#pragma once
// The sound packs shipped among the application's resources: the catalogue "index.json", one
// card file "{id}.json" per pack and the "media" folder. The program only reads them; nothing
// is cached, so a changed packs folder is seen by the next call.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "error/error.hpp"
#include "store/item/records.hpp"

namespace qb::store {
class Store;
}

namespace qb::import {

namespace fs = std::filesystem;

struct PackMeme {
  std::string item_id;
  std::string name;
  std::string emoji;
  std::string file;
  std::optional<std::string> visual;
  bool operator==(const PackMeme&) const = default;
};

struct PackInfo {
  std::string id;
  std::string name;
  std::string name_en;
  std::string emoji;
  std::vector<std::string> languages;
  std::string description;
  bool vod_safe = true;
  std::vector<PackMeme> memes;
  bool operator==(const PackInfo&) const = default;
};

// A catalogue entry with the number of its memes already in the library.
struct PackSummary {
  PackInfo info;
  std::uint32_t installed = 0;
};

// The card id to the card as installed or last refreshed from its pack.
using PackDefaults = std::map<std::string, Item>;

// The folder "packs" beside the executable, where the build installs the packs, or inside
// $QUIBBET_RESOURCE_DIR when that is set.
fs::path packs_dir();

// 1 to 64 bytes of a-z, 0-9 and "-".
bool is_valid_pack_id(std::string_view id);

// A missing catalogue logs a warning and gives no packs.
Result<std::vector<PackInfo>> read_pack_index(const fs::path& packs);
// Checks the id before touching the disk: "invalid pack id {}", "unknown pack {}".
Result<std::vector<Item>> read_pack(const fs::path& packs, std::string_view id);

Result<std::vector<PackSummary>> list_packs_in_dir(const store::Store& store, const fs::path& packs);
std::string pack_summaries_json(const std::vector<PackSummary>& packs);

// The ids of every card of every readable pack of the catalogue.
std::unordered_set<std::string> bundled_pack_item_ids(const fs::path& packs);

// "pack-defaults.json" beside the media folder, written compact through a ".json.tmp" file.
PackDefaults read_pack_defaults(const store::Store& store);
Status write_pack_defaults(const store::Store& store, const PackDefaults& defaults);
// Held by each writer of the pack defaults from its read to its write: two installs, or an install
// and a refresh, never lose each other's entries, and pack-defaults.json.tmp has one writer.
std::mutex& pack_defaults_mutex();

// SHA-256 over the packs folder's own "*.json" files in name order, as 64 hex digits.
Result<std::string> packs_revision(const fs::path& packs);

}  // namespace qb::import
