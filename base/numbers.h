// Number helpers shared by several folders: the one rounding rule of the
// drawing code.
#pragma once

#include <cmath>

// Rounds to nearest with halves away from zero: 2.5 gives 3, -2.5 gives -3.
inline long round_half_away(double v) { return std::lround(v); }
