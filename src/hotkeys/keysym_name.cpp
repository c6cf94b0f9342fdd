// Apart from the rest: Xlib's macros (Status, Bool) clash with our own names.
#include "hotkeys/keysym_name.hpp"

#include <X11/Xlib.h>

namespace qb::hotkeys {

const char* keysym_name(std::uint32_t keysym) { return XKeysymToString(keysym); }

}  // namespace qb::hotkeys
