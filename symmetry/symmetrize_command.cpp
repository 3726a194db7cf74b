// "Point_XSymmetrize", "Point_YSymmetrize", "Point_ZSymmetrize": the second
// point of each pair takes the mirror image of the first across one axis;
// across the zero plane for an even count, about the last point for an odd
// one.
#include "host/edit_run.h"
#include "host/services.h"
#include "module/commands.h"
#include "symmetry/symmetrize.h"

namespace ql {

namespace {

void mirrorPairs(const PairRun *run) {
  const std::int32_t m = run->list.fill.stored;
  const int axis = run->axis;
  double scratch[3];
  double pivot = 0.0;
  if (m % 2 != 0) {
    // Without the pivot's coordinate there is no plane to mirror about:
    // nothing moves.
    if (!readCollectedPosition(run, m - 1, scratch)) return;
    pivot = scratch[axis];
  }
  for (std::int32_t k = 0; k < pairCount(m); ++k) {
    const PointPair pair = pairAt(m, k);
    // A source an old host cannot describe leaves its target alone.
    if (!readCollectedPosition(run, pair.source, scratch)) continue;
    if (m % 2 == 0) {
      scratch[axis] = -scratch[axis];
    } else {
      const double d = scratch[axis] - pivot;
      scratch[axis] = pivot - d;
    }
    run->edit->pntMove(run->edit->state, run->list.ids[pair.target], scratch);
  }
}

}  // namespace

int symmetrizeSelection(GlobalFunc global, EditBeginFunc editBegin, int axis) {
  return runPairCommand(global, editBegin, axis, mirrorPairs);
}

}  // namespace ql

int QL_CALL xSymmetrizeActivate(int, GlobalFunc global, void *local, void *) {
  return ql::symmetrizeSelection(global, ql::editBeginOf(local), ql::kAxisX);
}

int QL_CALL ySymmetrizeActivate(int, GlobalFunc global, void *local, void *) {
  return ql::symmetrizeSelection(global, ql::editBeginOf(local), ql::kAxisY);
}

int QL_CALL zSymmetrizeActivate(int, GlobalFunc global, void *local, void *) {
  return ql::symmetrizeSelection(global, ql::editBeginOf(local), ql::kAxisZ);
}
