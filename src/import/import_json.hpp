#pragma once
// The key table of an import's answer to the windows: the cards made and each problem as the
// windows translate it (the English lines are for the log only). The records tool writes its
// typedef from this.

#include "import/import_paths.hpp"
#include "json/record.hpp"
#include "store/item/json_tables.hpp"

template <>
struct qb::json::Record<qb::import::ImportResult> {
  using T = qb::import::ImportResult;
  static constexpr std::string_view name = "ImportAnswer";
  static constexpr auto fields = std::tuple{field("items", &T::items), field("errors", &T::shown)};
  static constexpr auto unkeyed = std::tuple{&T::errors};
};
