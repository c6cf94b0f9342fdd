/*
 * Sorts a failure into the keyed text a window shows: the disk refusals are tried first, then any
 * other failed write, and a failure that is neither yields nullopt.
 */
#include "store/data/write_refusal.hpp"

#include "files/files.hpp"
#include "json/keyed_text.hpp"
#include "store/data/store.hpp"

namespace qb::store {

std::optional<std::string> shown_write_refusal(const Store& store, const Error& failure) {
  const std::string dir = store.data_dir().string();
  const std::string detail = failure.display();
  switch (files::write_refusal(failure)) {
    case files::Refusal::no_space: return json::keyed_text("err.disk.full", {{"dir", dir}, {"detail", detail}});
    case files::Refusal::read_only: return json::keyed_text("err.disk.readOnly", {{"dir", dir}, {"detail", detail}});
    case files::Refusal::not_permitted: return json::keyed_text("err.disk.denied", {{"dir", dir}, {"detail", detail}});
    // Leaves the switch for the nullopt below, which shown_save_failure takes as its cue to try
    // the wider test.
    case files::Refusal::none: break;
  }
  return std::nullopt;
}

std::optional<std::string> shown_save_failure(const Store& store, const Error& failure) {
  // Must come first: a full disk that also counts as a write failure would otherwise show
  // err.save.failed, without the folder.
  if (auto refused = shown_write_refusal(store, failure)) return refused;
  if (files::is_write_failure(failure)) return json::keyed_text("err.save.failed", {{"detail", failure.display()}});
  return std::nullopt;
}

}  // namespace qb::store
