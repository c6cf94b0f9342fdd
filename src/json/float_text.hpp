#pragma once
// Shortest round-trip decimal text of floats, laid out in plain or exponent notation.

#include <string>

namespace qb::json::detail {

// Appends `v` (finite) with the fewest significant digits that read back at its own width.
// Plain notation while the power of ten of the first digit lies in [min_plain, max_plain]
// (whole values keep ".0"), else "d.ddde+X" / "de-X".
void append_shortest(std::string& out, double v, int min_plain, int max_plain);
void append_shortest(std::string& out, float v, int min_plain, int max_plain);

}  // namespace qb::json::detail
