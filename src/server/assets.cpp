/*
 * Finds an embedded asset in one pass: an exact path ends the search, while the first file-name
 * match is held back until the whole table has been tried.
 */
#include "server/assets.hpp"

namespace qb::server {

std::optional<std::string_view> find_page_asset(std::string_view name) {
  // Without a slash, rfind gives npos and adding 1 wraps to 0, so the whole name is kept.
  std::string_view base = name.substr(name.rfind('/') + 1);
  const PageAsset* by_base = nullptr;
  for (const PageAsset* a = page_assets_begin(); a != page_assets_end(); ++a) {
    std::string_view n = a->name;
    if (n == name) return std::string_view(a->begin, static_cast<std::size_t>(a->end - a->begin));
    if (!by_base && n.substr(n.rfind('/') + 1) == base) by_base = a;
  }
  if (by_base) return std::string_view(by_base->begin, static_cast<std::size_t>(by_base->end - by_base->begin));
  return std::nullopt;
}

}  // namespace qb::server
