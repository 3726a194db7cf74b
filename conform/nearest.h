// The nearest search of the background conform: for every foreground
// record, the background record it moves onto, if any. Pure: records in,
// decisions out; it calls nothing of the host.
#ifndef QUORLINE_CONFORM_NEAREST_H
#define QUORLINE_CONFORM_NEAREST_H

#include <cstdint>

#include "host/modeler_abi.h"

namespace ql {

// Point record: x, y, z, then the identifier. In an array aligned to 16
// bytes, x and y of every record share one 16-byte pair.
struct ConformPoint {
  double position[3];
  LWPntID id;
};

// A foreground point this close (squared) to a background point already
// lies on it and does not move.
constexpr double kCoincidentSquared = 0x1p-52;

// The squared distance from position a (x, y, z) to record b, always in
// this order of operations, so that the search and every comparison with
// it agree to the last bit.
inline double squaredDistance(const double *a, const ConformPoint &b) {
  const double dx = a[0] - b.position[0];
  const double dy = a[1] - b.position[1];
  const double dz = a[2] - b.position[2];
  return (dx * dx + dy * dy) + dz * dz;
}

inline double squaredDistance(const ConformPoint &a, const ConformPoint &b) {
  return squaredDistance(a.position, b);
}

// Receives one decision: foreground record `foregroundIndex` moves onto
// `target`. Decisions come in foreground array order.
typedef void (*ConformMoveFunc)(void *data, std::int32_t foregroundIndex,
                                const ConformPoint *target);

// For each foreground record, decides as the literal rule does: over the
// background records in the order they were delivered, with d² their
// squared distance (squaredDistance), a record with d² <= kCoincidentSquared
// means the point already lies on the background and stays; otherwise it
// moves onto the nearest record with d² <= radius² (equality counts, and
// an infinite d² counts when radius² is infinite), and of equally near
// records onto the first in delivery order, which is what the literal loop
// with a stable sort of its candidates takes; with none it stays. NaN
// distances never count. The result never depends on how the search is
// built or tuned.
//
// The background records are reordered in place (their contents stay as
// they are); the foreground records are only read. Returns false, having
// decided nothing and reordered nothing, when the search's memory cannot
// be had. Its memory never exceeds 16 bytes per background record.
bool conformNearest(ConformPoint *background, std::int32_t backgroundCount,
                    const ConformPoint *foreground,
                    std::int32_t foregroundCount, double radius,
                    ConformMoveFunc move, void *data);

}  // namespace ql

#endif
