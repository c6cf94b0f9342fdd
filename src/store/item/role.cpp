#include "store/item/role.hpp"

namespace qb {
static_assert(role_word(Role::Mod) == "mod");
}  // namespace qb
