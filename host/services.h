// Module-side access to the host's globals and to the parts of the
// mesh-edit session that more than one command reads in the same way.
#ifndef QUORLINE_HOST_SERVICES_H
#define QUORLINE_HOST_SERVICES_H

#include <cstddef>

#include "host/modeler_abi.h"

namespace ql {

// Host builds from which the three newer mesh-edit operations exist.
constexpr unsigned kFastScanBuild = 998;

// What an activation returns when a service it needs, or the mesh-edit
// session, is missing; every other path returns 0.
constexpr int kServiceMissing = 2;

// The place of each coordinate in the host's positions of three doubles.
enum AxisIndex { kAxisX = 0, kAxisY = 1, kAxisZ = 2 };

// The service `name`, or null when the host has none.
void *lookupGlobal(GlobalFunc global, const char *name);

// "Info Messages 2", or null.
const LWMessageFuncs *lookupMessages(GlobalFunc global);

// The checks that the two commands working against the background make
// before they begin a session, in this order: "Info Messages 2", "LWM:
// State Query 3", a background layer. The message functions when all
// pass; null when the activation ends here, with *result kServiceMissing
// for a missing service, 0 after the warning "non BG Layer".
const LWMessageFuncs *checkBackgroundLayer(GlobalFunc global, int *result);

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
