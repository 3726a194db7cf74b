// "EseBGConform": moves every selected foreground point onto the nearest
// background point within the search radius (the command's argument, 1.0
// by default). Reads like the run: look up, check the background layer,
// argument, begin, count, allocate, collect the foreground, span the box,
// collect the background inside it, search, move, done, free.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "conform/nearest.h"
#include "conform/radius.h"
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
  std::int32_t fillCount;  // records stored by the running collection
};

// The next free record of an array with room for `room`, or null: a scan
// that delivers more points than were counted stores no more than that.
ConformPoint *nextRecord(ConformContext *context, ConformPoint *array,
                         std::int32_t room) {
  return context->fillCount < room ? &array[context->fillCount] : nullptr;
}

bool insideBox(const ConformContext *context, const double *p) {
  for (int a = 0; a < 3; ++a) {
    if (!(context->boxMin[a] <= p[a] && p[a] <= context->boxMax[a])) {
      return false;
    }
  }
  return true;
}

void storeRecord(ConformContext *context, ConformPoint *record,
                 const double *position, LWPntID point) {
  std::memcpy(record->position, position, sizeof record->position);
  record->id = point;
  ++context->fillCount;
}

int QL_CALL conformForegroundInfo(void *data, const EDPointInfo *info) {
  auto *context = static_cast<ConformContext *>(data);
  if (!(info->flags & EDDF_SELECT)) return 0;
  ConformPoint *record =
      nextRecord(context, context->foreground, context->foregroundCount);
  if (record) storeRecord(context, record, info->position, info->pnt);
  return 0;
}

int QL_CALL conformForegroundPoint(void *data, LWPntID point) {
  auto *context = static_cast<ConformContext *>(data);
  ConformPoint *record =
      nextRecord(context, context->foreground, context->foregroundCount);
  if (!record) return 0;
  record->id = point;
  context->edit->pointPos(context->edit->state, point, record->position);
  ++context->fillCount;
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
  ConformPoint *record =
      nextRecord(context, context->background, context->backgroundCount);
  if (record) storeRecord(context, record, info->position, info->pnt);
  return 0;
}

int QL_CALL conformBackgroundPoint(void *data, LWPntID point) {
  auto *context = static_cast<ConformContext *>(data);
  // The position query fills the next free record in place (a copy from
  // the stack would stall on the query's narrower stores); the record is
  // kept only when the point is inside the box.
  ConformPoint *record =
      nextRecord(context, context->background, context->backgroundCount);
  double spare[3];
  double *position = record ? record->position : spare;
  context->edit->pointPos(context->edit->state, point, position);
  if (!insideBox(context, position) || !record) return 0;
  record->id = point;
  ++context->fillCount;
  return 0;
}

int QL_CALL ignorePoint(void *, const EDPointInfo *) { return 0; }

// Build 2723 on flags the selection itself; 998 to 2722 scan the selection
// only; older hosts report every point with its flags.
void collectForeground(ConformContext *context, unsigned build) {
  const MeshEditOp *edit = context->edit;
  context->fillCount = 0;
  if (build >= kFlaggedScanBuild) {
    edit->fastPointScan(edit->state, conformFlaggedPoint, context, OPLYR_FG,
                        0);
  } else if (build >= kFastScanBuild) {
    edit->fastPointScan(edit->state, conformForegroundPoint, context,
                        OPLYR_FG, 1);
  } else {
    edit->pointScan(edit->state, conformForegroundInfo, context, OPLYR_FG);
  }
  context->foregroundCount = context->fillCount;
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
  const MeshEditOp *edit = context->edit;
  context->fillCount = 0;
  if (build >= kFastScanBuild) {
    edit->fastPointScan(edit->state, conformBackgroundPoint, context,
                        OPLYR_BG, 0);
  } else {
    edit->pointScan(edit->state, conformBackgroundInfo, context, OPLYR_BG);
  }
  context->backgroundCount = context->fillCount;
}

void moveOnto(void *data, std::int32_t foregroundIndex,
              const ConformPoint *target) {
  auto *context = static_cast<ConformContext *>(data);
  context->edit->pntMove(context->edit->state,
                         context->foreground[foregroundIndex].id,
                         target->position);
}

int nonNegative(int count) { return count > 0 ? count : 0; }

}  // namespace

}  // namespace ql

int QL_CALL conformActivate(int, GlobalFunc global, void *local, void *) {
  using namespace ql;
  const auto *messages = static_cast<const LWMessageFuncs *>(
      lookupGlobal(global, LWMESSAGEFUNCS_GLOBAL));
  if (!messages) return 2;
  const auto *query = static_cast<const LWStateQueryFuncs *>(
      lookupGlobal(global, LWSTATEQUERYFUNCS_GLOBAL));
  if (!query) return 2;
  const char *layers = query->layerList(OPLYR_BG, nullptr);
  if (!layers || layers[0] == '\0') {
    showWarning(messages, "non BG Layer");
    return 0;
  }

  const auto *command = static_cast<const LWModCommand *>(local);
  ConformContext context;
  std::memset(&context, 0, sizeof context);
  context.radius = conformRadius(command ? command->argument : nullptr);

  MeshEditOp *edit =
      command && command->editBegin ? command->editBegin(0, 0, OPSEL_GLOBAL)
                                    : nullptr;
  if (!edit) return 2;
  context.edit = edit;

  const int foregroundRoom =
      nonNegative(edit->pointCount(edit->state, OPLYR_FG, EDCOUNT_SELECT));
  const int backgroundRoom =
      nonNegative(edit->pointCount(edit->state, OPLYR_BG, EDCOUNT_ALL));
  if (backgroundRoom == 0) {
    showWarning(messages, "BG is Empty");
    edit->done(edit->state, EDERR_USERABORT, EDSELM_KEEP);
    return 0;
  }

  context.block = allocAlignedZeroed(
      static_cast<std::size_t>(backgroundRoom) +
          static_cast<std::size_t>(foregroundRoom),
      sizeof(ConformPoint));
  if (!context.block) {
    showError(messages, "err");
    edit->done(edit->state, EDERR_USERABORT, EDSELM_KEEP);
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
    edit->done(edit->state, EDERR_NONE, EDSELM_KEEP);
    freeAligned(context.block);
    return 0;
  }
  spanBox(&context);
  collectBackground(&context, build);
  if (context.backgroundCount == 0) {
    showWarning(messages, "not found near point");
    freeAligned(context.block);
    edit->done(edit->state, EDERR_USERABORT, EDSELM_KEEP);
    return 0;
  }
  if (build < kFastScanBuild) {
    // Old hosts expect the last scan before the moves to be over the
    // foreground.
    edit->pointScan(edit->state, ignorePoint, nullptr, OPLYR_FG);
  }

  if (!conformNearest(context.background, context.backgroundCount,
                      context.foreground, context.foregroundCount,
                      context.radius, moveOnto, &context)) {
    showError(messages, "err");
    edit->done(edit->state, EDERR_NOMEMORY, EDSELM_KEEP);
    freeAligned(context.block);
    return 0;
  }
  edit->done(edit->state, EDERR_NONE, EDSELM_KEEP);
  freeAligned(context.block);
  return 0;
}
