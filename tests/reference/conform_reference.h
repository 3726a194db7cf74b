// The background conform's nearest search written out literally: every
// foreground record against every background record in delivery order, the
// candidates within the radius gathered in a list, the first of the nearest
// taken. Kept only as the reference that the module's search is tested and
// measured against; it has the search's interface, so either can be run on
// the same records.
//
// Equally near candidates: the one delivered first wins, which is what a
// stable sort of the list by squared distance puts first. The list is in
// delivery order already, so one pass that replaces the best only on a
// strictly smaller distance gives that entry without sorting (a sort of a
// list as long as the background, for every foreground record, would make
// the wide-radius tests crawl).
#ifndef QUORLINE_TESTS_REFERENCE_CONFORM_REFERENCE_H
#define QUORLINE_TESTS_REFERENCE_CONFORM_REFERENCE_H

#include <cstdint>

#include "conform/nearest.h"
#include "host/services.h"

namespace ql {
namespace reference {

struct ConformCandidate {
  double squared;
  std::int32_t index;
};

// The first entry of the candidates that a stable sort by squared distance
// would put first. `count` is at least 1.
inline std::int32_t firstNearest(const ConformCandidate *candidates,
                                 std::int32_t count) {
  std::int32_t best = 0;
  for (std::int32_t i = 1; i < count; ++i) {
    if (candidates[i].squared < candidates[best].squared) best = i;
  }
  return candidates[best].index;
}

// Same contract as conformNearest, except that the background records are
// left in their order. For each foreground record, with d² computed as
// squaredDistance does:
// - a background record with d² <= kCoincidentSquared anywhere in the array
//   ends its search: it stays;
// - otherwise the records with d² <= radius² (radius² computed once;
//   equality counts; it may be +inf) are its candidates, and it moves onto
//   the nearest, of equally near ones the first in delivery order;
// - no candidate: it stays.
// A NaN d² meets neither test; +inf is a candidate when radius² is +inf.
// False when the candidate list cannot be had.
inline bool conformReference(const ConformPoint *background,
                             std::int32_t backgroundCount,
                             const ConformPoint *foreground,
                             std::int32_t foregroundCount, double radius,
                             ConformMoveFunc move, void *data) {
  if (foregroundCount <= 0 || backgroundCount <= 0) return true;
  auto *candidates = static_cast<ConformCandidate *>(allocAlignedZeroed(
      static_cast<std::size_t>(backgroundCount), sizeof(ConformCandidate)));
  if (!candidates) return false;
  const double radiusSquared = radius * radius;
  for (std::int32_t f = 0; f < foregroundCount; ++f) {
    const double *p = foreground[f].position;
    std::int32_t count = 0;
    bool onPoint = false;
    for (std::int32_t b = 0; b < backgroundCount; ++b) {
      const double *q = background[b].position;
      const double dx = p[0] - q[0];
      const double dy = p[1] - q[1];
      const double dz = p[2] - q[2];
      const double squared = (dx * dx + dy * dy) + dz * dz;
      if (squared <= kCoincidentSquared) {
        onPoint = true;
        break;
      }
      if (squared <= radiusSquared) candidates[count++] = {squared, b};
    }
    if (onPoint || count == 0) continue;
    move(data, f, &background[firstNearest(candidates, count)]);
  }
  freeAligned(candidates);
  return true;
}

}  // namespace reference
}  // namespace ql

#endif
