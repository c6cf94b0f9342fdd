#pragma once
// Visits a closed set (a std::variant) with one lambda per kind, so a kind added to the set fails
// to compile at every visit that does not handle it; an if-chain over `get_if` would not.

namespace qb {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};

}  // namespace qb
