// The background conform's nearest search written out literally: every
// foreground record against every background record, the candidates
// within the radius gathered in a list and sorted with qsort. Kept only as
// the reference that the module's search is tested and measured against;
// it has the search's interface, so either can be run on the same records.
#ifndef QUORLINE_TESTS_REFERENCE_CONFORM_REFERENCE_H
#define QUORLINE_TESTS_REFERENCE_CONFORM_REFERENCE_H

#include <cstdint>
#include <cstdlib>

#include "conform/nearest.h"
#include "host/services.h"

namespace ql {
namespace reference {

struct ConformCandidate {
  double squared;
  std::int32_t index;
};

inline int compareSquaredDistance(const void *a, const void *b) {
  const double p = static_cast<const ConformCandidate *>(a)->squared;
  const double q = static_cast<const ConformCandidate *>(b)->squared;
  if (p < q) return -1;
  if (p > q) return 1;
  return 0;
}

// Same contract as conformNearest, except that the background records are
// left in their order. False when the candidate list cannot be had.
inline bool conformReference(const ConformPoint *background,
                             std::int32_t backgroundCount,
                             const ConformPoint *foreground,
                             std::int32_t foregroundCount, double radius,
                             ConformMoveFunc move, void *data) {
  if (foregroundCount <= 0 || backgroundCount <= 0) return true;
  auto *candidates = static_cast<ConformCandidate *>(
      allocAlignedZeroed(static_cast<std::size_t>(backgroundCount),
                         sizeof(ConformCandidate)));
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
    if (count >= 2) {
      std::qsort(candidates, static_cast<std::size_t>(count),
                 sizeof(ConformCandidate), compareSquaredDistance);
    }
    move(data, f, &background[candidates[0].index]);
  }
  freeAligned(candidates);
  return true;
}

}  // namespace reference
}  // namespace ql

#endif
