#include "store/data/write_refusal.hpp"

#include "files/files.hpp"
#include "json/keyed_text.hpp"
#include "store/data/store.hpp"

namespace qb::store {

std::optional<std::string> shown_write_refusal(const Store& store, const Error& failure) {
  const std::string dir = store.data_dir().string();
  switch (files::write_refusal(failure)) {
    case files::Refusal::no_space: return json::keyed_text("err.disk.full", {{"dir", dir}});
    case files::Refusal::read_only: return json::keyed_text("err.disk.readOnly", {{"dir", dir}});
    case files::Refusal::not_permitted: return json::keyed_text("err.disk.denied", {{"dir", dir}});
    case files::Refusal::none: break;
  }
  return std::nullopt;
}

}  // namespace qb::store
