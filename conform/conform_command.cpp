// "EseBGConform": moves every selected foreground point onto the nearest
// background point within the search radius (the command's argument, 1.0
// by default). Reads like the run: look up, check the background layer,
// argument, begin, count, allocate, collect the foreground, span the box,
// collect the background inside it, search and move; the session then
// ends and frees the record block.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "conform/nearest.h"
#include "conform/radius.h"
#include "host/edit_run.h"
#include "host/services.h"
#include "module/commands.h"

namespace ql {

namespace {

// From this build on the fast scan is asked for every foreground point and
// the selection read from each point's flags.
constexpr unsigned kFlaggedScanBuild = 2723;

// The run's state; every collection callback gets it as its data.
struct ConformContext {
  double boxMin[3];
  double radius;
  double boxMax[3];
  const MeshEditOp *edit;
  void *block;  // the record block: background array, then foreground
  ConformPoint *foreground;
  ConformPoint *background;
  // Until its collection: the room its array has; after it: the records
  // stored.
  std::int32_t foregroundCount;
  std::int32_t backgroundCount;
  RecordFill fill;  // the running collection's room and records stored
};

bool insideBox(const ConformContext *context, const double *p) {
  for (int a = 0; a < 3; ++a) {
    if (!(context->boxMin[a] <= p[a] && p[a] <= context->boxMax[a])) {
      return false;
    }
  }
  return true;
}

void storeRecord(ConformPoint *record, const double *position, LWPntID point) {
  std::memcpy(record->position, position, sizeof record->position);
  record->id = point;
}

int QL_CALL conformForegroundInfo(void *data, const EDPointInfo *info) {
  auto *context = static_cast<ConformContext *>(data);
  if (!(info->flags & EDDF_SELECT)) return 0;
  ConformPoint *record = takeRecord(context->foreground, &context->fill);
  if (record) storeRecord(record, info->position, info->pnt);
  return 0;
}

int QL_CALL conformForegroundPoint(void *data, LWPntID point) {
  auto *context = static_cast<ConformContext *>(data);
  ConformPoint *record = takeRecord(context->foreground, &context->fill);
  if (!record) return 0;
  record->id = point;
  context->edit->pointPos(context->edit->state, point, record->position);
  return 0;
}

int QL_CALL conformFlaggedPoint(void *data, LWPntID point) {
  auto *context = static_cast<ConformContext *>(data);
  if (context->edit->pointFlags(context->edit->state, point) & EDDF_SELECT) {
    conformForegroundPoint(data, point);
  }
  return 0;
}

int QL_CALL conformBackgroundInfo(void *data, const EDPointInfo *info) {
  auto *context = static_cast<ConformContext *>(data);
  if (!insideBox(context, info->position)) return 0;
  ConformPoint *record = takeRecord(context->background, &context->fill);
  if (record) storeRecord(record, info->position, info->pnt);
  return 0;
}

int QL_CALL conformBackgroundPoint(void *data, LWPntID point) {
  auto *context = static_cast<ConformContext *>(data);
  // The position query fills the next free record in place (a copy from
  // the stack would stall on the query's narrower stores); the record is
  // kept only when the point is inside the box.
  const std::int32_t i = nextRecord(context->fill);
  double spare[3];
  double *position = i >= 0 ? context->background[i].position : spare;
  context->edit->pointPos(context->edit->state, point, position);
  if (!insideBox(context, position) || i < 0) return 0;
  context->background[i].id = point;
  keepRecord(&context->fill);
  return 0;
}

int QL_CALL ignorePoint(void *, const EDPointInfo *) { return 0; }

// Build 2723 on flags the selection itself; 998 to 2722 scan the selection
// only; older hosts report every point with its flags.
void collectForeground(ConformContext *context, unsigned build) {
  context->fill = RecordFill{context->foregroundCount, 0};
  scanSelectionByFlags(context->edit, build, kFlaggedScanBuild,
                       {conformForegroundInfo, conformForegroundPoint},
                       conformFlaggedPoint, context);
  context->foregroundCount = context->fill.stored;
}

void spanBox(ConformContext *context) {
  const ConformPoint *fg = context->foreground;
  for (int a = 0; a < 3; ++a) {
    context->boxMin[a] = fg[0].position[a];
    context->boxMax[a] = fg[0].position[a];
  }
  for (std::int32_t i = 1; i < context->foregroundCount; ++i) {
    for (int a = 0; a < 3; ++a) {
      const double v = fg[i].position[a];
      if (v < context->boxMin[a]) context->boxMin[a] = v;
      if (v > context->boxMax[a]) context->boxMax[a] = v;
    }
  }
  for (int a = 0; a < 3; ++a) {
    context->boxMin[a] -= context->radius;
    context->boxMax[a] += context->radius;
  }
}

void collectBackground(ConformContext *context, unsigned build) {
  context->fill = RecordFill{context->backgroundCount, 0};
  scanLayer(context->edit, build, OPLYR_BG,
            {conformBackgroundInfo, conformBackgroundPoint}, context);
  context->backgroundCount = context->fill.stored;
}

void moveOnto(void *data, std::int32_t foregroundIndex,
              const ConformPoint *target) {
  auto *context = static_cast<ConformContext *>(data);
  context->edit->pntMove(context->edit->state,
                         context->foreground[foregroundIndex].id,
                         target->position);
}

int nonNegative(int count) { return count > 0 ? count : 0; }

// The argument, the session and the steps inside it, each failure with its
// message: `done` discards the edits unless a path says otherwise, and the
// record block goes after it unless a path releases it first.
int runConform(GlobalFunc global, const LWMessageFuncs *messages,
               const LWModCommand *command) {
  ConformContext context;
  std::memset(&context, 0, sizeof context);
  context.radius = conformRadius(command ? command->argument : nullptr);

  EditSession session(editBeginOf(command), OPSEL_GLOBAL);
  if (!session.begun()) return kServiceMissing;
  const MeshEditOp *edit = session.edit();
  context.edit = edit;
  const int foregroundRoom =
      nonNegative(edit->pointCount(edit->state, OPLYR_FG, EDCOUNT_SELECT));
  const int backgroundRoom =
      nonNegative(edit->pointCount(edit->state, OPLYR_BG, EDCOUNT_ALL));
  if (backgroundRoom == 0) {
    showWarning(messages, "BG is Empty");
    return 0;
  }

  context.block =
      session.allocateZeroed(static_cast<std::size_t>(backgroundRoom) +
                                 static_cast<std::size_t>(foregroundRoom),
                             sizeof(ConformPoint));
  if (!context.block) {
    showError(messages, "err");
    return 0;
  }
  context.background = static_cast<ConformPoint *>(context.block);
  context.foreground = context.background + backgroundRoom;
  context.foregroundCount = foregroundRoom;
  context.backgroundCount = backgroundRoom;

  const unsigned build = hostBuildNumber(global);
  collectForeground(&context, build);
  if (context.foregroundCount == 0) {
    // Nothing selected is nothing to move; there is no point to span the
    // search box from, so the run ends here, quietly.
    session.keep(EDSELM_KEEP);
    return 0;
  }
  spanBox(&context);
  collectBackground(&context, build);
  if (context.backgroundCount == 0) {
    showWarning(messages, "not found near point");
    session.releaseBlocks();
    return 0;
  }
  lastScanOverForeground(edit, build, ignorePoint);

  if (!conformNearest(context.background, context.backgroundCount,
                      context.foreground, context.foregroundCount,
                      context.radius, moveOnto, &context)) {
    showError(messages, "err");
    session.outOfMemory();
    return 0;
  }
  session.keep(EDSELM_KEEP);
  return 0;
}

}  // namespace

}  // namespace ql

int QL_CALL conformActivate(int, GlobalFunc global, void *local, void *) {
  int result = 0;
  const LWMessageFuncs *messages = ql::checkBackgroundLayer(global, &result);
  if (!messages) return result;
  return ql::runConform(global, messages,
                        static_cast<const LWModCommand *>(local));
}
