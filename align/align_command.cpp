// "Quorline": lines up the selected foreground points, or spaces or
// projects them between the first and the last. Reads top to bottom like
// the run: look up, begin, count, allocate, collect, rows, dialog,
// compute, move; the session then ends and frees the buffers.
#include <cstddef>

#include "align/dialog.h"
#include "align/engine.h"
#include "host/edit_run.h"
#include "host/services.h"
#include "module/commands.h"

namespace ql {

namespace {

constexpr int kMinimumStartToEnd = 3;

// Entries handled together while they are in the cache: folded into the
// reference rows as the scan delivers them, and computed just before they
// are handed to pntMove. 512 entries are 16 KiB of positions.
constexpr std::int32_t kStretch = 512;

// Folds the entries stored since the last fold into the min and max rows.
void foldCollected(AlignContext *context) {
  foldReferenceExtremes(context, context->folded, context->collected.stored);
  context->folded = context->collected.stored;
}

// After each store: a whole stretch since the last fold is folded now,
// while it is in the cache.
void stored(AlignContext *context) {
  if (context->collected.stored - context->folded >= kStretch) {
    foldCollected(context);
  }
}

int QL_CALL collectPointPosition(void *data, LWPntID point) {
  auto *context = static_cast<AlignContext *>(data);
  const std::int32_t i = takeRecord(&context->collected);
  if (i < 0) return 0;
  context->ids[i] = point;
  // The buffer is not zero-filled when it is had: the entry starts from
  // zero here, on its one write, whatever the query fills in.
  context->positions[i] = PositionEntry{};
  readPointPosition(context->edit, context->hostBuild, point,
                    context->positions[i].v);
  stored(context);
  return 0;
}

int QL_CALL collectSelectedPosition(void *data, const EDPointInfo *info) {
  if (!(info->flags & EDDF_SELECT)) return 0;
  auto *context = static_cast<AlignContext *>(data);
  const std::int32_t i = takeRecord(&context->collected);
  if (i < 0) return 0;
  context->ids[i] = info->pnt;
  PositionEntry &entry = context->positions[i];
  for (int a = kAxisX; a <= kAxisZ; ++a) {
    entry.v[a] = info->position[a];
  }
  entry.v[kAxisW] = 0.0;
  stored(context);
  return 0;
}

void collect(AlignContext *context) {
  scanSelection(context->edit, context->hostBuild,
                {collectSelectedPosition, collectPointPosition}, context);
  foldCollected(context);
}

// The chosen operation a stretch at a time, each stretch handed to pntMove
// as soon as it is computed: the same positions, in the same order, as the
// whole operation first and the moves after it.
void applyAndMove(AlignContext *context, AlignPass pass) {
  const MeshEditOp *edit = context->edit;
  for (std::int32_t first = pass.moves.first; first < pass.moves.end;) {
    const std::int32_t end =
        pass.moves.end - first > kStretch ? first + kStretch : pass.moves.end;
    applyPass(context, &pass, first, end);
    for (std::int32_t i = first; i < end; ++i) {
      edit->pntMove(edit->state, context->ids[i], context->positions[i].v);
    }
    first = end;
  }
}

// Rows, dialog, engine and moves on the collected points. True when the
// moves are to be kept; every point handed to pntMove comes before that
// answer, and none comes on a false one.
bool alignCollected(GlobalFunc global, AlignContext *context) {
  const std::int32_t count = context->collected.stored;
  // Work on what the scan delivered; nothing delivered is nothing
  // selected: no dialog, no message.
  if (count == 0) return false;
  // The scan has folded every entry into the min and max rows already.
  finishReferenceRows(context, count);
  if (runAlignDialog(global, context) == 0) return false;
  if (context->choice == kChoiceStartToEnd) {
    // The user sees the dialog first, then this.
    if (count < kMinimumStartToEnd) {
      showWarning(context->messages, "Need 3pts or more");
      return false;
    }
    applyAndMove(context, context->evenSpacing
                              ? beginSpaceEvenly(context, count)
                              : beginProjectOntoLine(context, count));
  } else {
    applyAndMove(context, beginFillTarget(context, count));
  }
  return true;
}

// The session and the steps inside it. Every path discards the edits but
// the one that moves the points; the buffers go after `done`, since
// pntMove was handed positions inside them.
int runAlign(GlobalFunc global, EditBeginFunc editBegin,
             AlignContext *context) {
  EditSession session(editBegin, OPSEL_USER);
  if (!session.begun()) return kServiceMissing;
  const MeshEditOp *edit = session.edit();
  context->edit = edit;
  const int count = edit->pointCount(edit->state, OPLYR_FG, EDCOUNT_SELECT);
  if (count <= 0) return 0;
  // Neither buffer is zero-filled: the scan callbacks write every entry
  // they store, nothing past `collected` is read, and the extra entries are
  // cleared below.
  const std::size_t entries = static_cast<std::size_t>(count) + 1;
  context->ids = session.allocate<LWPntID>(entries);
  if (!context->ids) {
    showError(context->messages, "err");
    return 0;
  }
  context->positions = session.allocate<PositionEntry>(entries);
  if (!context->positions) {
    // The id array goes first: the message comes with nothing held.
    session.releaseBlocks();
    showError(context->messages, "err");
    return 0;
  }
  context->ids[count] = nullptr;
  context->positions[count] = PositionEntry{};
  context->collected = RecordFill{count, 0};

  collect(context);
  if (alignCollected(global, context)) {
    session.keep(context->keepSelection ? EDSELM_KEEP : EDSELM_CLEARCURRENT);
  }
  return 0;
}

}  // namespace

}  // namespace ql

int QL_CALL alignActivate(int, GlobalFunc global, void *local, void *) {
  ql::AlignContext context{};
  context.messages = ql::lookupMessages(global);
  if (!context.messages) return ql::kServiceMissing;
  context.hostBuild = ql::hostBuildNumber(global);
  return ql::runAlign(global, ql::editBeginOf(local), &context);
}
