// The selected foreground points of one symmetrize or snap-sew run, in the
// order in which the host's scan delivered them, and the pairs formed from
// them. Shared by the three axis symmetrize commands and snap-sew.
#ifndef QUORLINE_SYMMETRY_POINT_ID_LIST_H
#define QUORLINE_SYMMETRY_POINT_ID_LIST_H

#include <cstdint>

#include "host/edit_run.h"
#include "host/modeler_abi.h"

namespace ql {

// Room for the host's count of identifiers plus one null end entry, and
// the identifiers stored so far (m). The collectors never store beyond the
// room: a scan that delivers more points than the host counted has its
// surplus ignored.
struct PointIdList {
  LWPntID *ids;
  RecordFill fill;
};

// pointScan callback: stores `pnt` of a selected point. Always returns 0.
int QL_CALL collectSelectedPoint(void *list, const EDPointInfo *info);

// Fast point scan callback: stores the identifier. Always returns 0.
int QL_CALL collectPointId(void *list, LWPntID point);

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
