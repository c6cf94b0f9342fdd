#pragma once
// Visits a variant with one lambda per alternative.

namespace qb::engine {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};

}  // namespace qb::engine
