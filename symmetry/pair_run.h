// The road that the symmetrize and snap-sew commands share: look up,
// begin, count, allocate, collect, move the pairs; the session then ends
// and frees the list. Only the moving of the pairs differs between them.
#ifndef QUORLINE_SYMMETRY_PAIR_RUN_H
#define QUORLINE_SYMMETRY_PAIR_RUN_H

#include <cstdint>

#include "host/edit_run.h"
#include "host/modeler_abi.h"
#include "symmetry/point_id_list.h"

namespace ql {

// One run's state, on the activation's stack.
struct PairRun {
  const MeshEditOp *edit;
  unsigned build;
  int axis;  // 0, 1, 2 for the symmetrize commands; unused by snap-sew
  PointIdList list;
};

// Moves the targets of the pairs of run->list (count m, not the host's
// count). Called inside the session, before `done`.
typedef void (*PairMoveFunc)(const PairRun *run);

// Runs a paired command; returns the activation result (0, or 2 when
// "Info Messages 2" or the session is missing).
int runPairCommand(GlobalFunc global, EditBeginFunc editBegin, int axis,
                   PairMoveFunc movePairs);

// Reads the position of collected point i into pos. False when an old
// host's pointInfo has no record for it; pos is then untouched.
bool readCollectedPosition(const PairRun *run, std::int32_t i, double *pos);

}  // namespace ql

#endif
