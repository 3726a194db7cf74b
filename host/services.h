// Module-side access to the host's globals and to the parts of the
// mesh-edit session that more than one command reads in the same way.
#ifndef QUORLINE_HOST_SERVICES_H
#define QUORLINE_HOST_SERVICES_H

#include <cstddef>

#include "host/modeler_abi.h"

namespace ql {

// Host builds from which the three newer mesh-edit operations exist.
constexpr unsigned kFastScanBuild = 998;

// The service `name`, or null when the host has none.
void *lookupGlobal(GlobalFunc global, const char *name);

// The host build number: ("Product Info" AND 0xFFF0) shifted right by 4.
unsigned hostBuildNumber(GlobalFunc global);

// One line through the host's message functions; the second line is
// always null.
void showInfo(const LWMessageFuncs *messages, const char *text);
void showWarning(const LWMessageFuncs *messages, const char *text);
void showError(const LWMessageFuncs *messages, const char *text);

// Reads a point's position into pos[0..2]: the point position query from
// build 998 on, pointInfo before. False (pos untouched) when an old host's
// pointInfo has no record for the point.
bool readPointPosition(const MeshEditOp *edit, unsigned build, LWPntID point,
                       double *pos);

// A zero-filled block of count records of `size` bytes, aligned to 16
// bytes; null when the size overflows or cannot be had. Release with
// freeAligned.
void *allocAlignedZeroed(std::size_t count, std::size_t size);
// The same without the zero fill, for blocks whose every record is written
// before it is read: a reused heap block is not cleared for nothing.
void *allocAligned(std::size_t count, std::size_t size);
void freeAligned(void *block);

}  // namespace ql

#endif
