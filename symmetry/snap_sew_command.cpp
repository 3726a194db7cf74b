// "Point_SnapSew": the second point of each pair takes the first one's
// whole position, so each pair ends up at one place. With an odd count the
// last point is left alone.
#include "module/commands.h"
#include "symmetry/pair_run.h"

namespace ql {

namespace {

void sewPairs(const PairRun *run) {
  const std::int32_t m = run->list.fill.stored;
  double scratch[3];
  for (std::int32_t k = 0; k < pairCount(m); ++k) {
    const PointPair pair = pairAt(m, k);
    if (!readCollectedPosition(run, pair.source, scratch)) continue;
    run->edit->pntMove(run->edit->state, run->list.ids[pair.target], scratch);
  }
}

}  // namespace

}  // namespace ql

int QL_CALL snapSewActivate(int, GlobalFunc global, void *local, void *) {
  return ql::runPairCommand(global, ql::editBeginOf(local), 0, ql::sewPairs);
}
