#pragma once
// The feedback command's answer as the windows read it (the records tool writes its typedef).

#include "json/record.hpp"

namespace qb::feedback {
struct FeedbackAnswer {
  bool duplicate = false;  // the service had this report already
};
}  // namespace qb::feedback

template <>
struct qb::json::Record<qb::feedback::FeedbackAnswer> {
  using T = qb::feedback::FeedbackAnswer;
  static constexpr std::string_view name = "FeedbackAnswer";
  static constexpr auto fields = std::tuple{field("duplicate", &T::duplicate)};
};
