#pragma once
// The key table of a chat or tip event's dispatch result: the test tip's answer to the windows
// (the records tool writes its typedef from this).

#include "engine/dispatch.hpp"
#include "json/record.hpp"

template <>
struct qb::json::Record<qb::engine::DispatchResult> {
  using T = qb::engine::DispatchResult;
  static constexpr std::string_view name = "DispatchResult";
  static constexpr auto fields = std::tuple{field("matched", &T::matched), field("outcomes", &T::outcomes)};
};
