#pragma once
// The error answer of every call to the service's REST API and of the account commands:
// {"code", "message"}, both always written, and "floor" (minor units) when the service named the
// lowest price it takes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "json/value.hpp"

namespace qb::live {

struct ApiError {
  std::string code;
  std::string message;
  std::optional<std::int64_t> floor = std::nullopt;
  bool operator==(const ApiError&) const = default;
};

json::Value api_error_value(const ApiError& e);
std::string write_api_error(const ApiError& e);

}  // namespace qb::live
