#include "engine/card_names.hpp"

#include <utility>
#include <vector>

#include "text/text.hpp"

namespace qb::engine {

namespace {

// Plain ASCII names, most of a library, skip the Unicode case mapping: it lowers them the same.
std::string lowered(const std::string& name) {
  std::string out = name;
  for (char& c : out) {
    if (static_cast<unsigned char>(c) >= 0x80) return text::to_lower(name);
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

}  // namespace

CardNames::CardNames(std::shared_ptr<store::Store> store, Spawner blocking)
    : store_(std::move(store)), blocking_(std::move(blocking)), changes_(store_->subscribe_library()) {}

std::shared_ptr<CardNames> CardNames::start(std::shared_ptr<store::Store> store, Spawner blocking) {
  auto names = std::make_shared<CardNames>(std::move(store), std::move(blocking));
  if (names->blocking_) {
    // Called inside the store's exclusive lock (the publish sends there): it only hands on.
    names->changes_.set_waker([weak = names->weak_from_this()] {
      if (auto self = weak.lock()) self->rebuild_soon();
    });
    names->rebuild_soon();
  }
  return names;
}

CardNames::Lookup CardNames::find(std::string_view name_key) {
  std::shared_ptr<const Index> index;
  {
    std::lock_guard g(index_mu_);
    index = index_;
  }
  if (!index || index->version != store_->library_version()) {
    if (blocking_) return {};
    rebuild();
    std::lock_guard g(index_mu_);
    index = index_;
  }
  Lookup out{true, std::nullopt};
  if (auto it = index->first.find(std::string(name_key)); it != index->first.end()) out.id = it->second;
  return out;
}

void CardNames::rebuild_soon() {
  {
    std::lock_guard g(build_mu_);
    if (building_) {
      again_ = true;
      return;
    }
    building_ = true;
  }
  blocking_([self = shared_from_this()] {
    for (;;) {
      self->rebuild();
      std::lock_guard g(self->build_mu_);
      if (!self->again_) {
        self->building_ = false;
        return;
      }
      self->again_ = false;
    }
  });
}

void CardNames::rebuild() {
  // Only the names and ids are copied under the store's read lock; the version is read there
  // too, since a publish advances it inside the exclusive lock.
  std::vector<std::pair<std::string, std::string>> cards;
  auto next = std::make_shared<Index>();
  store::with_library(*store_, [&](const std::vector<Item>& items) {
    next->version = store_->library_version();
    cards.reserve(items.size());
    for (const auto& item : items) cards.emplace_back(item.name, item.id);
  });
  next->first.reserve(cards.size());
  for (auto& [name, id] : cards) next->first.try_emplace(lowered(name), std::move(id));
  std::lock_guard g(index_mu_);
  // A slower build of an older library never replaces a newer one.
  if (!index_ || index_->version <= next->version) index_ = std::move(next);
}

}  // namespace qb::engine
