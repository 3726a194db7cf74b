/*
 * Runs a mesh edit on the selected points: their ids are gathered into a list, movePairs works on
 * it, then the edit is closed and the list freed. Once the edit has begun, every way out calls
 * edit->done.
 */
#include "symmetry/pair_command.h"

#include "host/services.h"

namespace ql {

int runPairCommand(GlobalFunc global, EditBeginFunc editBegin, int axis,
                   PairMoveFunc movePairs) {
  const auto *messages = static_cast<const LWMessageFuncs *>(
      lookupGlobal(global, LWMESSAGEFUNCS_GLOBAL));
  if (!messages) return 2;
  MeshEditOp *edit = editBegin ? editBegin(0, 0, OPSEL_USER) : nullptr;
  if (!edit) return 2;

  const int n = edit->pointCount(edit->state, OPLYR_FG, EDCOUNT_SELECT);
  if (n < 2) {
    showWarning(messages, "Need 2pts or more");
    edit->done(edit->state, EDERR_USERABORT, EDSELM_KEEP);
    return 0;
  }

  PairRun run{edit, 0, axis, {nullptr, 0, 0}};
  if (!allocPointIdList(&run.list, n)) {
    showError(messages, "err");
    // No point has been moved yet, so the edit is aborted and the selection kept.
    edit->done(edit->state, EDERR_USERABORT, EDSELM_KEEP);
    return 0;
  }
  // Set before the scan, which takes it as an argument.
  run.build = hostBuildNumber(global);
  collectSelection(edit, run.build, &run.list);
  movePairs(&run);

  edit->done(edit->state, EDERR_NONE, EDSELM_CLEARCURRENT);
  freePointIdList(&run.list);
  return 0;
}

bool readCollectedPosition(const PairRun *run, std::int32_t i, double *pos) {
  return readPointPosition(run->edit, run->build, run->list.ids[i], pos);
}

}  // namespace ql
