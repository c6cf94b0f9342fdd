#include "server/library_cache.hpp"

#include "server/json_out.hpp"

namespace qb::server {

namespace {

std::string items_body(const std::vector<LibraryCard>& cards) {
  std::string out = "[";
  for (std::size_t i = 0; i < cards.size(); ++i) {
    const auto& c = cards[i];
    if (i) out.push_back(',');
    json::Object o(out);
    o.key("id").str(c.id).key("name").str(c.name).key("emoji").str(c.emoji).key("color").str(c.color).key("tags");
    out.push_back('[');
    for (std::size_t t = 0; t < c.tags.size(); ++t) {
      if (t) out.push_back(',');
      json::append_string(out, c.tags[t]);
    }
    out.push_back(']');
    o.key("hasSound").boolean(c.has_sound).key("hasVisual").boolean(c.has_visual);
    o.close();
  }
  out.push_back(']');
  return out;
}

}  // namespace

std::shared_ptr<const LibrarySnapshot> LibraryCache::kept(ServerServices& services) {
  auto version = services.library_version();
  if (!version) return nullptr;
  std::lock_guard g(mu_);
  if (kept_ && kept_->version == version) return kept_;
  return nullptr;
}

std::shared_ptr<const LibrarySnapshot> LibraryCache::make(ServerServices& services) {
  // One list is made at a time: requests that arrive while a large library is copied wait here,
  // on the pool, and take what the first made instead of each copying it again.
  std::lock_guard building(make_mu_);
  if (auto snap = kept(services)) return snap;
  auto snap = std::make_shared<LibrarySnapshot>();
  snap->version = services.library_version();  // before the copy: a later change makes it stale
  snap->items_body = items_body(services.library());
  if (snap->version) {
    std::lock_guard g(mu_);
    if (!kept_ || *kept_->version < *snap->version) kept_ = snap;
  }
  return snap;
}

}  // namespace qb::server
