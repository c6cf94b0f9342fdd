#pragma once
// The key tables of the packs' catalogue, which `list_packs` writes for the windows.

#include <string_view>

#include "import/packs.hpp"
#include "json/record.hpp"

template <>
struct qb::json::Record<qb::import::PackMeme> {
  using T = qb::import::PackMeme;
  static constexpr std::string_view name = "PackMeme";
  static constexpr auto fields = std::tuple{field("itemId", &T::item_id).required(), field("name", &T::name).required(),
                                            field("emoji", &T::emoji).required(), field("file", &T::file).required(),
                                            field("visual", &T::visual).optional()};
};

template <>
struct qb::json::Record<qb::import::PackInfo> {
  using T = qb::import::PackInfo;
  static constexpr std::string_view name = "PackInfo";
  static constexpr auto fields = std::tuple{field("id", &T::id).required(),
                                            field("name", &T::name).required(),
                                            field("nameEn", &T::name_en).required(),
                                            field("emoji", &T::emoji).required(),
                                            field("languages", &T::languages).required(),
                                            field("description", &T::description).required(),
                                            field("vodSafe", &T::vod_safe).or_value(true),
                                            field("memes", &T::memes).required()};
};

namespace qb::import {
// `list_packs` writes each catalogue entry with this key after its own: how many of the pack's
// cards the library holds.
inline constexpr std::string_view kInstalledKey = "installed";
}  // namespace qb::import
