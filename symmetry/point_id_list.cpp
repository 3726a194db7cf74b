#include "symmetry/point_id_list.h"

#include <cstddef>

#include "host/services.h"

namespace ql {

bool allocPointIdList(PointIdList *list, std::int32_t n) {
  list->ids = nullptr;
  list->capacity = 0;
  list->count = 0;
  if (n < 0) return false;
  // The null end entry is part of the room the list owns.
  void *block = allocAlignedZeroed(static_cast<std::size_t>(n) + 1,
                                   sizeof(LWPntID));
  if (!block) return false;
  list->ids = static_cast<LWPntID *>(block);
  list->capacity = n;
  return true;
}

void freePointIdList(PointIdList *list) {
  freeAligned(list->ids);
  list->ids = nullptr;
  list->capacity = 0;
  list->count = 0;
}

namespace {

void storePoint(PointIdList *list, LWPntID point) {
  if (list->count >= list->capacity) return;
  list->ids[list->count] = point;
  ++list->count;
}

}  // namespace

int QL_CALL collectSelectedPoint(void *list, const EDPointInfo *info) {
  if (info->flags & EDDF_SELECT) {
    storePoint(static_cast<PointIdList *>(list), info->pnt);
  }
  return 0;
}

int QL_CALL collectPointId(void *list, LWPntID point) {
  storePoint(static_cast<PointIdList *>(list), point);
  return 0;
}

void collectSelection(const MeshEditOp *edit, unsigned build,
                      PointIdList *list) {
  if (build >= kFastScanBuild) {
    edit->fastPointScan(edit->state, collectPointId, list, OPLYR_FG, 1);
  } else {
    edit->pointScan(edit->state, collectSelectedPoint, list, OPLYR_FG);
  }
}

std::int32_t pairCount(std::int32_t m) { return m > 0 ? m / 2 : 0; }

PointPair pairAt(std::int32_t m, std::int32_t k) {
  if (m % 2 == 0) return {2 * k, 2 * k + 1};
  const std::int32_t h = (m - 1) / 2;
  return {k, h + k};
}

}  // namespace ql
