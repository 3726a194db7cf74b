/*
 * Stores point identifiers from two scan callbacks through one bounded append, then turns a pair
 * number into two indices of that list.
 */
#include "symmetry/point_id_list.h"

namespace ql {

namespace {

void storePoint(PointIdList *list, LWPntID point) {
  LWPntID *entry = takeRecord(list->ids, &list->fill);
  if (entry) *entry = point;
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

std::int32_t pairCount(std::int32_t m) { return m > 0 ? m / 2 : 0; }

PointPair pairAt(std::int32_t m, std::int32_t k) {
  if (m % 2 == 0) return {2 * k, 2 * k + 1};
  // With m = 5, h is 2: the pairs are (0, 2) and (1, 3), and index 4 stays out.
  const std::int32_t h = (m - 1) / 2;
  return {k, h + k};
}

}  // namespace ql
