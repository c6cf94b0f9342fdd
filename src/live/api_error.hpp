#pragma once
// The error answer of every call to the service's REST API and of the account commands:
// {"code", "message"}, both always written.

#include <cstdint>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace qb::live {

struct ApiError {
  std::string code;
  std::string message;
  bool operator==(const ApiError&) const = default;
};

json::Value api_error_value(const ApiError& e);
std::string write_api_error(const ApiError& e);

}  // namespace qb::live
