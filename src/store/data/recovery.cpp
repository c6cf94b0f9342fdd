// Bringing back the cards of a library file the open set aside as damaged: asked by the
// streamer, never done on its own, so a damaged file never changes the library unseen.

#include <unordered_set>

#include "files/files.hpp"
#include "store/data/internal.hpp"

namespace qb::store {

Result<std::vector<Item>> Store::bring_back_kept_cards() {
  const fs::path library = data_dir_ / kLibraryFile;
  const SetAsideFile* kept = nullptr;
  for (const auto& m : report_.set_aside)
    if (m.file == library) kept = &m;
  if (!kept) return fail(std::string("no damaged library was kept"));
  auto text = files::read_optional(kept->kept, kMaxLibraryBytes);
  if (!text) return fail(std::move(text.error()));
  if (!*text) return fail(Error("the kept file is gone").context("reading " + kept->kept.string()));
  std::vector<Item> cards = whole_cards_of(**text);
  std::unordered_set<std::string> present;
  for (auto& id : item_ids(*this)) present.insert(std::move(id));
  std::vector<Item> missing;
  for (auto& card : cards)
    if (present.insert(card.id).second) missing.push_back(std::move(card));
  if (missing.empty()) return missing;
  return save_items(std::move(missing));
}

}  // namespace qb::store
