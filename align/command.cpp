// "Quorline": lines up the selected foreground points, or spaces or
// projects them between the first and the last. Reads top to bottom like
// the run: look up, begin, count, allocate, collect, rows, dialog,
// compute, move, done, free.
#include <cstddef>

#include "align/dialog.h"
#include "align/engine.h"
#include "host/services.h"
#include "module/commands.h"

namespace ql {

namespace {

constexpr int kMinimumStartToEnd = 3;

// The next free entry, or -1 once the buffers are full: a scan that
// delivers more points than it counted is not stored past the count.
int nextEntry(AlignContext *context) {
  return context->collected < context->capacity ? context->collected : -1;
}

int QL_CALL collectPointPosition(void *data, LWPntID point) {
  auto *context = static_cast<AlignContext *>(data);
  const int i = nextEntry(context);
  if (i < 0) return 0;
  context->ids[i] = point;
  readPointPosition(context->edit, context->hostBuild, point,
                    context->positions[i].v);
  context->collected = i + 1;
  return 0;
}

int QL_CALL collectSelectedPosition(void *data, const EDPointInfo *info) {
  if (!(info->flags & EDDF_SELECT)) return 0;
  auto *context = static_cast<AlignContext *>(data);
  const int i = nextEntry(context);
  if (i < 0) return 0;
  context->ids[i] = info->pnt;
  for (int a = kAxisX; a <= kAxisZ; ++a) {
    context->positions[i].v[a] = info->position[a];
  }
  context->collected = i + 1;
  return 0;
}

void collect(AlignContext *context) {
  const MeshEditOp *edit = context->edit;
  if (context->hostBuild >= kFastScanBuild) {
    edit->fastPointScan(edit->state, collectPointPosition, context, OPLYR_FG,
                        1);
  } else {
    edit->pointScan(edit->state, collectSelectedPosition, context, OPLYR_FG);
  }
}

// Rows, dialog, engine and moves on the collected points. True when the
// moves are to be kept; every point handed to pntMove comes before that
// answer, and none comes on a false one.
bool alignCollected(GlobalFunc global, AlignContext *context) {
  const std::int32_t count = context->collected;
  // Work on what the scan delivered; nothing delivered is nothing
  // selected: no dialog, no message.
  if (count == 0) return false;
  computeReferenceRows(context, count);
  if (runAlignDialog(global, context) == 0) return false;
  AlignMoves moves;
  if (context->choice == kChoiceStartToEnd) {
    // The user sees the dialog first, then this.
    if (count < kMinimumStartToEnd) {
      showWarning(context->messages, "Need 3pts or more");
      return false;
    }
    moves = context->evenSpacing ? spaceEvenly(context, count)
                                 : projectOntoLine(context, count);
  } else {
    moves = fillTarget(context, count);
  }
  const MeshEditOp *edit = context->edit;
  for (std::int32_t i = moves.first; i < moves.end; ++i) {
    edit->pntMove(edit->state, context->ids[i], context->positions[i].v);
  }
  return true;
}

// Every path after editBegin ends with exactly one done; the buffers go
// after it, since pntMove was handed positions inside them.
int runAlign(GlobalFunc global, AlignContext *context) {
  const MeshEditOp *edit = context->edit;
  const int count = edit->pointCount(edit->state, OPLYR_FG, EDCOUNT_SELECT);
  if (count <= 0) {
    edit->done(edit->state, EDERR_USERABORT, EDSELM_KEEP);
    return 0;
  }
  const std::size_t entries = static_cast<std::size_t>(count) + 1;
  context->ids =
      static_cast<LWPntID *>(allocAlignedZeroed(entries, sizeof(LWPntID)));
  if (!context->ids) {
    showError(context->messages, "err");
    edit->done(edit->state, EDERR_USERABORT, EDSELM_KEEP);
    return 0;
  }
  context->positions = static_cast<PositionEntry *>(
      allocAlignedZeroed(entries, sizeof(PositionEntry)));
  if (!context->positions) {
    freeAligned(context->ids);
    showError(context->messages, "err");
    edit->done(edit->state, EDERR_USERABORT, EDSELM_KEEP);
    return 0;
  }
  context->ids[count] = nullptr;
  context->capacity = count;

  collect(context);
  if (alignCollected(global, context)) {
    edit->done(edit->state, EDERR_NONE,
               context->keepSelection ? EDSELM_KEEP : EDSELM_CLEARCURRENT);
  } else {
    edit->done(edit->state, EDERR_USERABORT, EDSELM_KEEP);
  }
  freeAligned(context->positions);
  freeAligned(context->ids);
  return 0;
}

}  // namespace

}  // namespace ql

int QL_CALL alignActivate(int, GlobalFunc global, void *local, void *) {
  ql::AlignContext context{};
  context.messages = static_cast<const LWMessageFuncs *>(
      ql::lookupGlobal(global, LWMESSAGEFUNCS_GLOBAL));
  if (!context.messages) return 2;
  context.hostBuild = ql::hostBuildNumber(global);
  const auto *command = static_cast<const LWModCommand *>(local);
  context.edit = command->editBegin(0, 0, OPSEL_USER);
  if (!context.edit) return 2;
  return ql::runAlign(global, &context);
}
