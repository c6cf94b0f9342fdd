/*
 * Ties the members of the search records to their JSON keys, so that the search code can write a
 * reply and read back a chosen hit through the generic json::write_compact and json::read_value.
 * The keys are camelCase where the members use underscores, so page_url becomes "pageUrl".
 */
#pragma once
// The key tables of the search answer and its hits, as the windows read them.

#include "json/record.hpp"
#include "online/search.hpp"

template <>
struct qb::json::Record<qb::online::BuiltinKeys> {
  using T = qb::online::BuiltinKeys;
  static constexpr std::string_view name = "BuiltinKeys";
  static constexpr auto fields = std::tuple{field("freesound", &T::freesound), field("giphy", &T::giphy)};
};

// Used in both directions: hits are written inside a reply, and read_online_result reads one back
// for import. Only the duration is optional, since GIPHY hits carry none; the text members are
// required even though the parsers may leave some empty.
template <>
struct qb::json::Record<qb::online::OnlineResult> {
  using T = qb::online::OnlineResult;
  static constexpr std::string_view name = "OnlineResult";
  static constexpr auto fields = std::tuple{field("provider", &T::provider).required(),
                                            field("id", &T::id).required(),
                                            field("title", &T::title).required(),
                                            field("author", &T::author).required(),
                                            field("license", &T::license).required(),
                                            field("pageUrl", &T::page_url).required(),
                                            field("previewUrl", &T::preview_url).required(),
                                            field("downloadUrl", &T::download_url).required(),
                                            field("kind", &T::kind).required(),
                                            field("durationMs", &T::duration_ms).optional()};
};

template <>
struct qb::json::Record<qb::online::OnlineSearchReply> {
  using T = qb::online::OnlineSearchReply;
  static constexpr std::string_view name = "OnlineSearchReply";
  static constexpr auto fields = std::tuple{field("results", &T::results), field("hasMore", &T::has_more)};
};
