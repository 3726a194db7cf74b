/*
 * Runs a mesh edit on the selected points through an EditSession, which begins the edit and
 * supplies the memory for the id list. scanSelection fills that list and movePairs then works on
 * it.
 */
#include "symmetry/pair_run.h"

#include <cstddef>

#include "host/services.h"

namespace ql {

int runPairCommand(GlobalFunc global, EditBeginFunc editBegin, int axis,
                   PairMoveFunc movePairs) {
  const LWMessageFuncs *messages = lookupMessages(global);
  if (!messages) return kServiceMissing;
  EditSession session(editBegin, OPSEL_USER);
  if (!session.begun()) return kServiceMissing;
  const MeshEditOp *edit = session.edit();

  const int n = edit->pointCount(edit->state, OPLYR_FG, EDCOUNT_SELECT);
  // One point makes no pair; the user is warned and the result is 0, not kServiceMissing.
  if (n < 2) {
    showWarning(messages, "Need 2pts or more");
    return 0;
  }
  PairRun run{edit, 0, axis, {nullptr, {n, 0}}};
  // The null end entry is part of the room the list owns.
  run.list.ids =
      session.allocateZeroed<LWPntID>(static_cast<std::size_t>(n) + 1);
  if (!run.list.ids) {
    showError(messages, "err");
    return 0;
  }
  run.build = hostBuildNumber(global);
  scanSelection(edit, run.build, {collectSelectedPoint, collectPointId},
                &run.list);
  movePairs(&run);
  // Reached only after movePairs; the early returns skip it.
  session.keep(EDSELM_CLEARCURRENT);
  return 0;
}

// The caller must keep i within the collected ids.
bool readCollectedPosition(const PairRun *run, std::int32_t i, double *pos) {
  return readPointPosition(run->edit, run->build, run->list.ids[i], pos);
}

}  // namespace ql
