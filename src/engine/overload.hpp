#pragma once
// The engine's visits use the shared helper.
#include "error/overload.hpp"
