#pragma once
// The X keysym name of a key ("period", "F13"), as desktops write triggers; none for an unknown one.

#include <cstdint>

namespace qb::hotkeys {

const char* keysym_name(std::uint32_t keysym);

}  // namespace qb::hotkeys
