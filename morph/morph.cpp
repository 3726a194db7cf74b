#include "morph/morph.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "host/desktop.h"
#include "host/panels.h"
#include "host/services.h"
#include "module/commands.h"

namespace ql {

double morphRatio = 100.0;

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
  MorphPoint *foreground;  // room for `capacity` records
  MorphPoint *background;  // the block's first record; room for capacity + 1
  std::int32_t foregroundCount;
  std::int32_t backgroundCount;
  // The counted number of points of each layer. Scans that deliver more
  // are not stored past it.
  std::int32_t capacity;
  // The scan-order lists, in place of `foreground` and `background` from
  // kScanOrderPairingBuild on.
  BackgroundPosition *backgroundPositions;  // room for capacity + 1
  ForegroundPoint *foregroundPoints;        // room for `capacity`
  unsigned char *foregroundSelected;        // 1: bit 0 of the flags was set
};

// The ratio dialog's record, reached through the panel services'
// user_data.
struct RatioDialog {
  LWControl *ratioControl;
  std::int32_t x;
  std::int32_t y;
};

constexpr unsigned kKeyTab = 9;
constexpr unsigned kKeyEnter = 13;
constexpr unsigned kKeyDone = 'd';
constexpr unsigned kKeyCodeMask = 0xFFFFu;

constexpr int kRatioControlWidth = 100;
constexpr int kRatioPanelWidth = 180;
constexpr int kRatioPanelHeight = 65;

MorphPoint *nextRecord(MorphPoint *list, std::int32_t *count,
                       std::int32_t capacity) {
  if (*count >= capacity) return nullptr;
  return &list[(*count)++];
}

int QL_CALL collectBackgroundPoint(void *data, LWPntID point) {
  auto *context = static_cast<MorphContext *>(data);
  MorphPoint *record = nextRecord(context->background,
                                  &context->backgroundCount, context->capacity);
  if (!record) return 0;
  record->id = point;
  double position[3];
  context->edit->pointPos(context->edit->state, point, position);
  record->x = position[0];
  record->y = position[1];
  record->z = position[2];
  return 0;
}

int QL_CALL collectForegroundPoint(void *data, LWPntID point) {
  auto *context = static_cast<MorphContext *>(data);
  MorphPoint *record = nextRecord(context->foreground,
                                  &context->foregroundCount, context->capacity);
  if (!record) return 0;
  const MeshEditOp *edit = context->edit;
  record->id = point;
  double position[3];
  edit->pointPos(edit->state, point, position);
  record->x = position[0];
  record->y = position[1];
  record->z = position[2];
  record->flags =
      static_cast<std::int32_t>(edit->pointFlags(edit->state, point));
  return 0;
}

void copyInfo(MorphPoint *record, const EDPointInfo *info) {
  record->id = info->pnt;
  record->x = info->position[0];
  record->y = info->position[1];
  record->z = info->position[2];
}

int QL_CALL collectBackgroundInfo(void *data, const EDPointInfo *info) {
  auto *context = static_cast<MorphContext *>(data);
  MorphPoint *record = nextRecord(context->background,
                                  &context->backgroundCount, context->capacity);
  if (record) copyInfo(record, info);
  return 0;
}

int QL_CALL collectForegroundInfo(void *data, const EDPointInfo *info) {
  auto *context = static_cast<MorphContext *>(data);
  MorphPoint *record = nextRecord(context->foreground,
                                  &context->foregroundCount, context->capacity);
  if (!record) return 0;
  copyInfo(record, info);
  record->flags = info->flags;
  return 0;
}

bool hasRoom(const MorphContext *context, std::int32_t count) {
  return count < context->capacity;
}

int QL_CALL collectBackgroundPosition(void *data, LWPntID point) {
  auto *context = static_cast<MorphContext *>(data);
  if (!hasRoom(context, context->backgroundCount)) return 0;
  double *position =
      context->backgroundPositions[context->backgroundCount++].v;
  position[0] = position[1] = position[2] = 0.0;
  context->edit->pointPos(context->edit->state, point, position);
  return 0;
}

int QL_CALL collectForegroundPosition(void *data, LWPntID point) {
  auto *context = static_cast<MorphContext *>(data);
  if (!hasRoom(context, context->foregroundCount)) return 0;
  const std::int32_t i = context->foregroundCount++;
  const MeshEditOp *edit = context->edit;
  ForegroundPoint &record = context->foregroundPoints[i];
  record.v[0] = record.v[1] = record.v[2] = 0.0;
  edit->pointPos(edit->state, point, record.v);
  record.id = point;
  context->foregroundSelected[i] =
      (edit->pointFlags(edit->state, point) & EDDF_SELECT) ? 1 : 0;
  return 0;
}

// Background first, then foreground, every point of each layer.
void collectLists(MorphContext *context, unsigned build) {
  const MeshEditOp *edit = context->edit;
  if (build >= kScanOrderPairingBuild) {
    edit->fastPointScan(edit->state, collectBackgroundPosition, context,
                        OPLYR_BG, 0);
    edit->fastPointScan(edit->state, collectForegroundPosition, context,
                        OPLYR_FG, 0);
  } else if (build >= kFastScanBuild) {
    edit->fastPointScan(edit->state, collectBackgroundPoint, context, OPLYR_BG,
                        0);
    edit->fastPointScan(edit->state, collectForegroundPoint, context, OPLYR_FG,
                        0);
  } else {
    edit->pointScan(edit->state, collectBackgroundInfo, context, OPLYR_BG);
    edit->pointScan(edit->state, collectForegroundInfo, context, OPLYR_FG);
  }
}

RatioDialog *ratioDialogOf(void *panelFuncs) {
  return static_cast<RatioDialog *>(
      static_cast<LWPanelFuncs *>(panelFuncs)->user_data);
}

int QL_CALL ratioKeyFunction(LWPanelID panel, void *panelFuncs,
                             unsigned int key) {
  switch (key & kKeyCodeMask) {
    case kKeyTab:
      setControlInt(ratioDialogOf(panelFuncs)->ratioControl, CTL_ACTIVATE, 0);
      return 1;
    case kKeyEnter:
    case kKeyDone:
      static_cast<LWPanelFuncs *>(panelFuncs)->close(panel);
      return 1;
    default:
      return 0;
  }
}

void QL_CALL ratioPlaceFunction(LWPanelID panel, void *panelFuncs) {
  setPanelInt(static_cast<const LWPanelFuncs *>(panelFuncs), panel, PAN_X,
              ratioDialogOf(panelFuncs)->x);
}

// True when confirmed; morphRatio then holds the confirmed value.
bool runRatioDialog(GlobalFunc global) {
  auto *panels =
      static_cast<LWPanelFuncs *>(lookupGlobal(global, LWPANELFUNCS_GLOBAL));
  if (!panels) return false;
  LWPanelID panel = panels->create("Ese LocalMrf", nullptr);
  if (!panel) return false;

  RatioDialog dialog{};
  panels->globalFun = global;
  panels->user_data = &dialog;
  centreOnDesktop(&dialog.x, &dialog.y);

  LWPanControlDesc description{};
  description.range.type = LWT_RANGE_CTL;
  description.range.width = kRatioControlWidth;
  description.range.min = 0;
  description.range.max = 100;
  dialog.ratioControl =
      panels->addControl(panel, "PercentControl", &description, "Ratio");
  // Without its one control the dialog cannot give a ratio.
  if (!dialog.ratioControl) {
    panels->destroy(panel);
    return false;
  }
  setControlInt(dialog.ratioControl, CTL_X, 5);
  setControlInt(dialog.ratioControl, CTL_Y, 0);
  setControlDouble(dialog.ratioControl, CTL_VALUE, morphRatio);

  setPanelPointer(panels, panel, PAN_USERDATA, panels);
  setPanelPointer(panels, panel, PAN_USERKEYS,
                  functionPointer(ratioKeyFunction));
  setPanelPointer(panels, panel, PAN_USERDRAW,
                  functionPointer(ratioPlaceFunction));
  setPanelInt(panels, panel, PAN_W, kRatioPanelWidth);
  setPanelInt(panels, panel, PAN_H, kRatioPanelHeight);
  setPanelInt(panels, panel, PAN_Y, dialog.y);

  if (panels->open(panel, PANF_MODAL) == 0) {
    panels->destroy(panel);
    return false;
  }
  // As the control gives it: a ratio outside 0 to 100 overshoots or
  // moves away on purpose.
  morphRatio = getControlDouble(dialog.ratioControl, CTL_VALUE);
  panels->destroy(panel);
  return true;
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
  const auto count = static_cast<std::uint32_t>(context.foregroundCount);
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
bool obtainScanOrderLists(MorphContext *context, std::size_t a) {
  const std::size_t limit = SIZE_MAX / 64 - 1;
  if (a > limit) return false;
  const std::size_t backgroundBytes =
      roundUp16((a + 1) * sizeof(BackgroundPosition));
  const std::size_t foregroundBytes = a * sizeof(ForegroundPoint);
  auto *block = static_cast<unsigned char *>(
      allocAligned(backgroundBytes + foregroundBytes + a, 1));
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
bool obtainSortedLists(MorphContext *context, std::size_t a) {
  auto *block = static_cast<MorphPoint *>(
      allocAlignedZeroed(2 * a + 1, sizeof(MorphPoint)));
  if (!block) return false;
  context->block = block;
  context->background = block;
  context->foreground = block + a + 1;
  return true;
}

// Ends the session unkept after a message (or none).
int abandon(const MorphContext &context, const LWMessageFuncs *messages,
            const char *text) {
  if (text) showWarning(messages, text);
  context.edit->done(context.edit->state, EDERR_USERABORT, EDSELM_KEEP);
  return 0;
}

// Steps after the session has begun: exactly one done on every path, the
// block released on every path once it was had.
int runMorph(GlobalFunc global, const LWMessageFuncs *messages,
             MorphContext *context) {
  const MeshEditOp *edit = context->edit;
  const int foregroundPoints =
      edit->pointCount(edit->state, OPLYR_FG, EDCOUNT_ALL);
  if (foregroundPoints <= 0) return abandon(*context, messages, "FG is Empty");
  const int backgroundPoints =
      edit->pointCount(edit->state, OPLYR_BG, EDCOUNT_ALL);
  if (backgroundPoints <= 0) return abandon(*context, messages, "BG is Empty");
  if (foregroundPoints != backgroundPoints) {
    return abandon(*context, messages, "Mismatch FG/BG");
  }

  // The build chooses the lists' layout as well as the scan.
  const unsigned build = hostBuildNumber(global);
  const std::size_t a = static_cast<std::size_t>(foregroundPoints);
  const bool obtained = build >= kScanOrderPairingBuild
                            ? obtainScanOrderLists(context, a)
                            : obtainSortedLists(context, a);
  if (!obtained) return abandon(*context, messages, "err");
  context->capacity = foregroundPoints;

  collectLists(context, build);

  if (context->foregroundCount == 0 || context->backgroundCount == 0) {
    freeAligned(context->block);
    return abandon(*context, messages, "ReSelect FG/BG, Retry Plz");
  }
  // The counts matched but the scans did not: pairing by place would pair
  // points with nothing.
  if (context->foregroundCount != context->backgroundCount) {
    freeAligned(context->block);
    return abandon(*context, messages, "Mismatch FG/BG");
  }
  if (!runRatioDialog(global)) {
    freeAligned(context->block);
    return abandon(*context, messages, nullptr);
  }
  if (build < kScanOrderPairingBuild) {
    std::qsort(context->foreground,
               static_cast<std::size_t>(context->foregroundCount),
               sizeof(MorphPoint), compareIdentifierKey);
    std::qsort(context->background,
               static_cast<std::size_t>(context->backgroundCount),
               sizeof(MorphPoint), compareIdentifierKey);
  }
  blend(*context);
  edit->done(edit->state, EDERR_NONE, EDSELM_KEEP);
  freeAligned(context->block);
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
  const auto *messages = static_cast<const LWMessageFuncs *>(
      ql::lookupGlobal(global, LWMESSAGEFUNCS_GLOBAL));
  if (!messages) return 2;
  const auto *query = static_cast<const LWStateQueryFuncs *>(
      ql::lookupGlobal(global, LWSTATEQUERYFUNCS_GLOBAL));
  if (!query) return 2;
  const char *backgroundLayers = query->layerList(OPLYR_BG, nullptr);
  if (!backgroundLayers || backgroundLayers[0] == '\0') {
    ql::showWarning(messages, "non BG Layer");
    return 0;
  }
  ql::MorphContext context{};
  const auto *command = static_cast<const LWModCommand *>(local);
  context.edit = command->editBegin(0, 0, OPSEL_GLOBAL);
  if (!context.edit) return 2;
  return ql::runMorph(global, messages, &context);
}
