// "EseLocalMrf": moves each selected foreground point part of the way
// toward the background point at the same place in the point order. Reads
// like the run: look up, check the background layer, begin, count,
// allocate, collect both lists, ratio dialog, sort on old hosts, blend and
// move; the session then ends and frees the list block.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "host/edit_run.h"
#include "host/services.h"
#include "module/commands.h"
#include "morph/morph.h"
#include "morph/ratio_dialog.h"

namespace ql {

namespace {

// Hosts that pair in scan order need less of each point than the sorting
// ones: no background identifier, and of the flags word only the selection
// bit. Their lists are these three arrays, in one block as well; each
// record is written whole by its callback. The host's position query fills
// a record's coordinates in place: read back from a copy on the stack they
// would stall on the narrower stores that the query made.
struct BackgroundPosition {
  double v[3];
};

struct ForegroundPoint {
  double v[3];
  LWPntID id;
};

// The state that all the scan callbacks receive.
struct MorphContext {
  const MeshEditOp *edit;
  void *block;             // what is released
  MorphPoint *foreground;  // room for a records
  MorphPoint *background;  // the block's first record; room for a + 1
  // Room for the a points counted in each layer, and the records stored
  // so far: the foreground count and the background count.
  RecordFill foregroundFill;
  RecordFill backgroundFill;
  // The scan-order lists, in place of `foreground` and `background` from
  // kScanOrderPairingBuild on.
  BackgroundPosition *backgroundPositions;  // room for a + 1
  ForegroundPoint *foregroundPoints;        // room for a
  unsigned char *foregroundSelected;        // 1: bit 0 of the flags was set
};

// The identifier and the position query's x, y, z into a record.
void fillFromQuery(const MeshEditOp *edit, MorphPoint *record, LWPntID point) {
  record->id = point;
  double position[3];
  edit->pointPos(edit->state, point, position);
  record->x = position[0];
  record->y = position[1];
  record->z = position[2];
}

void copyInfo(MorphPoint *record, const EDPointInfo *info) {
  record->id = info->pnt;
  record->x = info->position[0];
  record->y = info->position[1];
  record->z = info->position[2];
}

// The next free record of either list, counted; null once it is full.
MorphPoint *nextBackground(MorphContext *context) {
  return takeRecord(context->background, &context->backgroundFill);
}

MorphPoint *nextForeground(MorphContext *context) {
  return takeRecord(context->foreground, &context->foregroundFill);
}

int QL_CALL collectBackgroundPoint(void *data, LWPntID point) {
  auto *context = static_cast<MorphContext *>(data);
  MorphPoint *record = nextBackground(context);
  if (record) fillFromQuery(context->edit, record, point);
  return 0;
}

int QL_CALL collectForegroundPoint(void *data, LWPntID point) {
  auto *context = static_cast<MorphContext *>(data);
  MorphPoint *record = nextForeground(context);
  if (!record) return 0;
  const MeshEditOp *edit = context->edit;
  fillFromQuery(edit, record, point);
  record->flags =
      static_cast<std::int32_t>(edit->pointFlags(edit->state, point));
  return 0;
}

int QL_CALL collectBackgroundInfo(void *data, const EDPointInfo *info) {
  MorphPoint *record = nextBackground(static_cast<MorphContext *>(data));
  if (record) copyInfo(record, info);
  return 0;
}

int QL_CALL collectForegroundInfo(void *data, const EDPointInfo *info) {
  MorphPoint *record = nextForeground(static_cast<MorphContext *>(data));
  if (record) {
    copyInfo(record, info);
    record->flags = info->flags;
  }
  return 0;
}

int QL_CALL collectBackgroundPosition(void *data, LWPntID point) {
  auto *context = static_cast<MorphContext *>(data);
  BackgroundPosition *record =
      takeRecord(context->backgroundPositions, &context->backgroundFill);
  if (!record) return 0;
  double *position = record->v;
  position[0] = position[1] = position[2] = 0.0;
  context->edit->pointPos(context->edit->state, point, position);
  return 0;
}

int QL_CALL collectForegroundPosition(void *data, LWPntID point) {
  auto *context = static_cast<MorphContext *>(data);
  const std::int32_t i = takeRecord(&context->foregroundFill);
  if (i < 0) return 0;
  const MeshEditOp *edit = context->edit;
  ForegroundPoint &record = context->foregroundPoints[i];
  record.v[0] = record.v[1] = record.v[2] = 0.0;
  edit->pointPos(edit->state, point, record.v);
  record.id = point;
  context->foregroundSelected[i] =
      (edit->pointFlags(edit->state, point) & EDDF_SELECT) ? 1 : 0;
  return 0;
}

// Background first, then foreground, every point of each layer; the hosts
// that pair in scan order fill the scan-order lists.
void collectLists(MorphContext *context, unsigned build) {
  const bool scanOrder = build >= kScanOrderPairingBuild;
  scanLayer(context->edit, build, OPLYR_BG,
            {collectBackgroundInfo,
             scanOrder ? collectBackgroundPosition : collectBackgroundPoint},
            context);
  scanLayer(context->edit, build, OPLYR_FG,
            {collectForegroundInfo,
             scanOrder ? collectForegroundPosition : collectForegroundPoint},
            context);
}

// new = (B - F) * factor + F on each axis: the difference, then the
// product, then the sum.
inline void moveToward(const MeshEditOp *edit, LWPntID point, const double *f,
                       const double *b, double factor) {
  const double position[3] = {(b[0] - f[0]) * factor + f[0],
                              (b[1] - f[1]) * factor + f[1],
                              (b[2] - f[2]) * factor + f[2]};
  edit->pntMove(edit->state, point, position);
}

void blend(const MorphContext &context) {
  const MeshEditOp *edit = context.edit;
  const double factor = 0.01 * morphRatio;
  const auto count = static_cast<std::uint32_t>(context.foregroundFill.stored);
  if (context.foregroundPoints) {
    // Kept in registers across the host's calls: the context's address was
    // handed to the scans, so its fields would be read again after each.
    const ForegroundPoint *foreground = context.foregroundPoints;
    const unsigned char *selected = context.foregroundSelected;
    const BackgroundPosition *background = context.backgroundPositions;
    for (std::uint32_t i = 0; i < count; ++i) {
      if (!selected[i]) continue;
      moveToward(edit, foreground[i].id, foreground[i].v, background[i].v,
                 factor);
    }
    return;
  }
  const MorphPoint *foreground = context.foreground;
  const MorphPoint *background = context.background;
  for (std::uint32_t i = 0; i < count; ++i) {
    const MorphPoint &f = foreground[i];
    if (!(f.flags & EDDF_SELECT)) continue;
    const MorphPoint &b = background[i];
    const double from[3] = {f.x, f.y, f.z};
    const double to[3] = {b.x, b.y, b.z};
    moveToward(edit, f.id, from, to, factor);
  }
}

std::size_t roundUp16(std::size_t bytes) {
  return (bytes + 15) & ~std::size_t{15};
}

// The scan-order lists of `a` points each in one block: background
// positions (room for a + 1), foreground points, foreground selection.
// False when the block cannot be had.
bool obtainScanOrderLists(EditSession *session, MorphContext *context,
                          std::size_t a) {
  const std::size_t limit = SIZE_MAX / 64 - 1;
  if (a > limit) return false;
  const std::size_t backgroundBytes =
      roundUp16((a + 1) * sizeof(BackgroundPosition));
  const std::size_t foregroundBytes = a * sizeof(ForegroundPoint);
  auto *block = static_cast<unsigned char *>(
      session->allocate(backgroundBytes + foregroundBytes + a, 1));
  if (!block) return false;
  context->block = block;
  context->backgroundPositions = reinterpret_cast<BackgroundPosition *>(block);
  context->foregroundPoints =
      reinterpret_cast<ForegroundPoint *>(block + backgroundBytes);
  context->foregroundSelected = block + backgroundBytes + foregroundBytes;
  return true;
}

// The lists of the sorting hosts: 2a + 1 zero-filled records, the
// background first.
bool obtainSortedLists(EditSession *session, MorphContext *context,
                       std::size_t a) {
  auto *block = session->allocateZeroed<MorphPoint>(2 * a + 1);
  if (!block) return false;
  context->block = block;
  context->background = block;
  context->foreground = block + a + 1;
  return true;
}

// The session and the steps inside it, each failure with its warning:
// `done` discards the edits unless the blend ran, and the list block goes
// after it, except on the paths after the scans, which release it first.
int runMorph(GlobalFunc global, const LWMessageFuncs *messages,
             EditBeginFunc editBegin, MorphContext *context) {
  EditSession session(editBegin, OPSEL_GLOBAL);
  if (!session.begun()) return kServiceMissing;
  const MeshEditOp *edit = session.edit();
  context->edit = edit;
  const int foregroundPoints =
      edit->pointCount(edit->state, OPLYR_FG, EDCOUNT_ALL);
  if (foregroundPoints <= 0) {
    showWarning(messages, "FG is Empty");
    return 0;
  }
  const int backgroundPoints =
      edit->pointCount(edit->state, OPLYR_BG, EDCOUNT_ALL);
  if (backgroundPoints <= 0) {
    showWarning(messages, "BG is Empty");
    return 0;
  }
  if (foregroundPoints != backgroundPoints) {
    showWarning(messages, "Mismatch FG/BG");
    return 0;
  }

  // The build chooses the lists' layout as well as the scan.
  const unsigned build = hostBuildNumber(global);
  const std::size_t a = static_cast<std::size_t>(foregroundPoints);
  const bool obtained = build >= kScanOrderPairingBuild
                            ? obtainScanOrderLists(&session, context, a)
                            : obtainSortedLists(&session, context, a);
  if (!obtained) {
    showWarning(messages, "err");
    return 0;
  }
  context->foregroundFill = RecordFill{foregroundPoints, 0};
  context->backgroundFill = RecordFill{foregroundPoints, 0};

  collectLists(context, build);

  const std::int32_t foregroundCount = context->foregroundFill.stored;
  const std::int32_t backgroundCount = context->backgroundFill.stored;
  if (foregroundCount == 0 || backgroundCount == 0) {
    session.releaseBlocks();
    showWarning(messages, "ReSelect FG/BG, Retry Plz");
    return 0;
  }
  // The counts matched but the scans did not: pairing by place would pair
  // points with nothing.
  if (foregroundCount != backgroundCount) {
    session.releaseBlocks();
    showWarning(messages, "Mismatch FG/BG");
    return 0;
  }
  if (!runRatioDialog(global)) {
    session.releaseBlocks();
    return 0;
  }
  if (build < kScanOrderPairingBuild) {
    std::qsort(context->foreground, static_cast<std::size_t>(foregroundCount),
               sizeof(MorphPoint), compareIdentifierKey);
    std::qsort(context->background, static_cast<std::size_t>(backgroundCount),
               sizeof(MorphPoint), compareIdentifierKey);
  }
  blend(*context);
  session.keep(EDSELM_KEEP);
  return 0;
}

}  // namespace

int compareIdentifierKey(const void *first, const void *second) {
  // The key is the identifier's low half only, as the old hosts ordered
  // their points.
  const auto key = [](const void *record) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(
        static_cast<const MorphPoint *>(record)->id));
  };
  const std::uint32_t a = key(first);
  const std::uint32_t b = key(second);
  return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace ql

int QL_CALL morphActivate(int, GlobalFunc global, void *local, void *) {
  using namespace ql;
  int result = 0;
  const LWMessageFuncs *messages = checkBackgroundLayer(global, &result);
  if (!messages) return result;

  MorphContext context{};
  return runMorph(global, messages, editBeginOf(local), &context);
}
