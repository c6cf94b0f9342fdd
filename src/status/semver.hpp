#pragma once
// Semantic-version ordering for the minimum-version demand.

#include <string_view>

namespace qb::status {

// True only when both texts are strict Semantic Versioning 2.0.0 versions and `a` ranks below `b`.
// Build metadata breaks the last tie: none ranks below some, and numeric identifiers compare by
// value, fewer leading zeros first.
bool compare_versions(std::string_view a, std::string_view b);

}  // namespace qb::status
