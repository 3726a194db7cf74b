// The selected foreground points of one symmetrize or snap-sew run, in the
// order in which the host's scan delivered them, and the pairs formed from
// them. Shared by the three axis symmetrize commands and snap-sew.
#ifndef QUORLINE_SYMMETRY_POINT_ID_LIST_H
#define QUORLINE_SYMMETRY_POINT_ID_LIST_H

#include <cstdint>

#include "host/modeler_abi.h"

namespace ql {

// Room for `capacity` identifiers plus one null end entry; `count` of them
// stored so far. The collectors never store beyond `capacity`: a scan that
// delivers more points than the host counted has its surplus ignored.
struct PointIdList {
  LWPntID *ids;
  std::int32_t capacity;
  std::int32_t count;
};

// Heap list for n identifiers (n + 1 entries, the last null), count 0.
// False, with the list left empty, when the memory cannot be had.
bool allocPointIdList(PointIdList *list, std::int32_t n);
void freePointIdList(PointIdList *list);

// pointScan callback: stores `pnt` of a selected point. Always returns 0.
int QL_CALL collectSelectedPoint(void *list, const EDPointInfo *info);

// Fast point scan callback: stores the identifier. Always returns 0.
int QL_CALL collectPointId(void *list, LWPntID point);

// Collects the selected foreground points with the scan of the host build.
void collectSelection(const MeshEditOp *edit, unsigned build,
                      PointIdList *list);

// Pair k of m collected points: with m even (2k, 2k + 1); with m odd the
// last point stays out and pair k is (k, h + k), h = (m - 1) / 2.
struct PointPair {
  std::int32_t source;
  std::int32_t target;
};

std::int32_t pairCount(std::int32_t m);
PointPair pairAt(std::int32_t m, std::int32_t k);

}  // namespace ql

#endif
