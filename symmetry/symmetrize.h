// The routine behind the three axis symmetrize commands.
#ifndef QUORLINE_SYMMETRY_SYMMETRIZE_H
#define QUORLINE_SYMMETRY_SYMMETRIZE_H

#include "symmetry/pair_run.h"

namespace ql {

// Mirrors the paired selected points across axis 0 (X), 1 (Y) or 2 (Z);
// returns the activation result, 0 or 2.
int symmetrizeSelection(GlobalFunc global, EditBeginFunc editBegin, int axis);

}  // namespace ql

#endif
