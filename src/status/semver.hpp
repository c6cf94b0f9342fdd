#pragma once
// Semantic-version ordering for the minimum-version demand, and the refusal that demands one.

#include <optional>
#include <string>
#include <string_view>

namespace qb::json {
class Value;
}

namespace qb::status {

// True only when both texts are strict Semantic Versioning 2.0.0 versions and `a` ranks below `b`.
// Build metadata breaks the last tie: none ranks below some, and numeric identifiers compare by
// value, fewer leading zeros first.
bool compare_versions(std::string_view a, std::string_view b);

// The version a service's answer demands: a 426 whose body's "error" is exactly
// "upgrade_required" demands its "min" (a text, else ""); any other answer demands none.
std::optional<std::string> demanded_version(unsigned http_status, const json::Value& body);

}  // namespace qb::status
