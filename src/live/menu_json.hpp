#pragma once
// The key table of a tip-menu entry: the menu operations send entries in this form, and the
// streamer record's menu lists them so.

#include <string_view>
#include <tuple>

#include "json/record.hpp"
#include "live/menu.hpp"
#include "store/item/json_tables.hpp"

namespace qb::json {

template <>
struct Record<live::MenuItem> {
  using T = live::MenuItem;
  static constexpr std::string_view name = "MenuItem";
  static constexpr auto fields = std::tuple{field("id", &T::id).required(),
                                            field("kind", &T::kind).optional().omit_empty(),
                                            field("name", &T::name).required(),
                                            field("emoji", &T::emoji).optional(),
                                            field("thumb", &T::thumb).optional(),
                                            field("price", &T::price).required(),
                                            field("enabled", &T::enabled).optional().omit_empty(),
                                            field("style", &T::style).optional().omit_empty(),
                                            field("tts", &T::tts).optional().omit_empty(),
                                            field("look", &T::look).optional().omit_empty()};
};

}  // namespace qb::json
