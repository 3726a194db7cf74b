// "EseLocalMrf": moves each selected foreground point part of the way
// toward the background point at the same place in the point order.
#ifndef QUORLINE_MORPH_MORPH_H
#define QUORLINE_MORPH_MORPH_H

#include <cstdint>

#include "host/modeler_abi.h"

namespace ql {

// One point of either list: the position first, then the identifier and
// (foreground only) the host's flags word.
struct alignas(16) MorphPoint {
  double x, y, z;
  LWPntID id;
  std::int32_t flags;
};

// The ratio the dialog offers, in percent: 100 after loading, then the
// value confirmed last, stored as the control gave it.
extern double morphRatio;

// Hosts before this build pair the lists by identifier key, later ones in
// scan order.
constexpr unsigned kScanOrderPairingBuild = 2238;

// For qsort over MorphPoint records: by the low 32 bits of the identifier,
// unsigned. -1, 0 or 1.
int compareIdentifierKey(const void *first, const void *second);

}  // namespace ql

#endif
