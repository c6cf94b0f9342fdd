#pragma once
// Where a play through the local API came from. The engine's `PlaySource` holds these two among
// its other sources, so the server and the engine name them with the same types.

#include <variant>

namespace qb::plays {

// The phone remote's page (the server tells it by a request header).
struct RemoteSource {
  bool operator==(const RemoteSource&) const = default;
};
// Any other caller of the local API.
struct ApiSource {
  bool operator==(const ApiSource&) const = default;
};

using ApiPlaySource = std::variant<RemoteSource, ApiSource>;

}  // namespace qb::plays
