/*
 * Reads the catalogue and card files of a packs folder, and reads and writes the store's file of
 * pack defaults. Catalogue and pack reads take the same path: load the file, check that it is
 * UTF-8, parse it, and add the path to a parsing error. The catalogue supplies the ids that
 * read_pack turns into file names, and the listing of packs and the set of bundled ids build on
 * these reads.
 */
#include "import/packs.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "ids/ids.hpp"
#include "import/pack_json.hpp"
#include "json/error.hpp"
#include "json/record.hpp"
#include "json/write.hpp"
#include "log/log.hpp"
#include "paths/paths.hpp"
#include "store/data/files.hpp"
#include "store/data/store.hpp"
#include "store/item/entry_ids.hpp"
#include "store/item/item_json.hpp"
#include "store/item/json_tables.hpp"
#include "text/text.hpp"

namespace qb::import {

namespace {

// The outer Result carries a read error; an empty optional inside it means that the file is not
// there.
Result<std::optional<std::string>> read_whole(const fs::path& path) { return store::read_optional_file(path); }

// The content must hold a value, since it is dereferenced unchecked; callers deal with a missing
// file first.
Result<std::string> read_utf8(const fs::path& path, std::optional<std::string> content) {
  if (!text::is_valid_utf8(*content)) return fail(Error("stream did not contain valid UTF-8").context(reading(path)));
  return std::move(*content);
}

}  // namespace

fs::path packs_dir() {
  // An uninstalled run (a test, a developer build elsewhere) can point at another resource folder.
  if (const char* dir = std::getenv("QUIBBET_RESOURCE_DIR"); dir && *dir) return fs::path(dir) / "packs";
  return paths::exe_dir() / "packs";
}

// The id becomes a file name in read_pack. With no dot or separator allowed, "../x" is refused and
// a valid id names a file directly in the packs folder. Upper case is refused too.
bool is_valid_pack_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

Result<std::vector<PackInfo>> read_pack_index(const fs::path& packs) {
  const fs::path path = packs / "index.json";
  auto raw = read_whole(path);
  if (!raw) return fail(std::move(raw.error()));
  if (!*raw) {
    log::warn("import", "import: pack index missing: {}", path.string());
    return std::vector<PackInfo>{};
  }
  auto text = read_utf8(path, std::move(*raw));
  if (!text) return fail(std::move(text.error()));
  auto index = json::read_text<std::vector<PackInfo>>(*text);
  if (!index) return fail(index.error().to_error().context(parsing(path)));
  return std::move(*index);
}

// A missing pack file is an error here, whereas a missing catalogue is an empty list.
Result<std::vector<Item>> read_pack(const fs::path& packs, std::string_view id) {
  if (!is_valid_pack_id(id)) return fail("invalid pack id " + json::describe_string(id));
  const fs::path path = packs / (std::string(id) + ".json");
  auto raw = read_whole(path);
  if (!raw) return fail(std::move(raw.error()));
  if (!*raw) return fail("unknown pack " + json::describe_string(id));
  auto text = read_utf8(path, std::move(*raw));
  if (!text) return fail(std::move(text.error()));
  auto cards = read_library_text(*text);
  if (!cards) return fail(cards.error().to_error().context(parsing(path)));
  // Numbered as the store numbers them at a save, so the installed card and its pack's version agree.
  for (auto& card : *cards) give_entry_ids(card);
  return std::move(*cards);
}

Result<std::vector<PackSummary>> list_packs_in_dir(const store::Store& store, const fs::path& packs) {
  std::unordered_set<std::string> ids;
  for (auto& id : store::item_ids(store)) ids.insert(std::move(id));
  auto index = read_pack_index(packs);
  if (!index) return fail(std::move(index.error()));
  std::vector<PackSummary> out;
  for (auto& info : *index) {
    std::uint32_t n = 0;
    // Counts the pack's memes, not library cards: with three memes of which two are in the
    // library, n ends as 2.
    for (const auto& m : info.memes) n += ids.contains(m.item_id) ? 1 : 0;
    out.push_back({std::move(info), n});
  }
  return out;
}

std::string pack_summaries_json(const std::vector<PackSummary>& packs) {
  std::string out = "[";
  for (const auto& p : packs) {
    // The catalogue entry's own keys, then the count.
    std::string entry = json::write_compact(p.info);
    // Drops the closing brace so that the count joins the same object: {"id":"a"} becomes
    // {"id":"a" and then gains a comma, the key, the number and a new brace. This relies on the
    // entry having at least one key.
    entry.pop_back();
    entry += ",\"";
    entry += kInstalledKey;
    entry += "\":";
    json::append_u64(entry, p.installed);
    entry += '}';
    if (out.size() > 1) out += ',';
    out += entry;
  }
  out += ']';
  return out;
}

// Failures are logged, not returned: an unreadable pack is left out and the others still count,
// but an unreadable catalogue gives an empty set.
std::unordered_set<std::string> bundled_pack_item_ids(const fs::path& packs) {
  std::unordered_set<std::string> ids;
  auto index = read_pack_index(packs);
  if (!index) {
    log::warn("import", "import: pack index: {}", index.error().display());
    return ids;
  }
  for (const auto& info : *index) {
    auto cards = read_pack(packs, info.id);
    if (!cards) {
      log::warn("import", "import: pack {}: {}", info.id, cards.error().display());
      continue;
    }
    for (auto& c : *cards) ids.insert(std::move(c.id));
  }
  return ids;
}

PackDefaults read_pack_defaults(const store::Store& store) {
  return store::read_pack_defaults_file(store.data_dir(), store.clock());
}

std::mutex& pack_defaults_mutex() {
  // Created on the first call, which C++ guarantees happens once even with several threads.
  static std::mutex mu;
  return mu;
}

// Replaces the whole file, so the map must hold the entries to keep as well as the new ones. The
// lock is not taken here; the caller already holds it.
Status write_pack_defaults(const store::Store& store, const PackDefaults& defaults) {
  const fs::path path = store.data_dir() / store::kPackDefaultsFile;
  std::string text = "{";
  for (const auto& [id, item] : defaults) {
    if (text.size() > 1) text += ',';
    json::append_string(text, id);
    text += ':';
    write_item_json(item, text);
  }
  text += '}';
  return store::write_file_atomic(path, text);
}

Result<std::string> packs_revision(const fs::path& packs) {
  std::error_code ec;
  fs::directory_iterator it(packs, ec);
  if (ec) return fail(Error(ec.message()).context(reading(packs)));
  std::vector<fs::path> files;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->path().extension().native() == ".json") files.push_back(it->path());
  }
  // Directory order is unspecified and the digest depends on the order of the bytes, so the paths
  // are sorted first.
  std::sort(files.begin(), files.end());
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  for (const auto& f : files) {
    auto raw = read_whole(f);
    if (!raw) return fail(std::move(raw.error()));
    // A file that vanished after the listing is an error rather than being skipped.
    if (!*raw) return fail(os_error(ENOENT).context(reading(f)));
    EVP_DigestUpdate(ctx.get(), (*raw)->data(), (*raw)->size());
  }
  unsigned char digest[32];
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &n);
  return ids::hex(digest, n);
}

}  // namespace qb::import
