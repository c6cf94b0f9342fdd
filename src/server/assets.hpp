#pragma once
// The pages, scripts, style sheets and fonts linked into the executable from src/server/pages.

#include <optional>
#include <string_view>

namespace qb::server {

struct PageAsset {
  const char* name;  // path relative to the pages folder
  const char* begin;
  const char* end;
};

const PageAsset* page_assets_begin();
const PageAsset* page_assets_end();

// The bytes of the asset at `name` (a path inside the pages folder), or, failing that, of the
// first asset whose file name is `name`'s last component.
std::optional<std::string_view> find_page_asset(std::string_view name);

}  // namespace qb::server
