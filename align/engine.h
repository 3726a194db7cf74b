// The alignment engine: the state of one "Quorline" run and all of its
// arithmetic. It calls nothing of the host and allocates nothing; the
// command fills its buffers from the scan and moves the points it reports.
#ifndef QUORLINE_ALIGN_ENGINE_H
#define QUORLINE_ALIGN_ENGINE_H

#include <cstdint>

#include "host/edit_run.h"
#include "host/modeler_abi.h"
#include "host/services.h"

namespace ql {

// x, y, z and a fourth component that stays 0, so that an entry is two
// pairs of doubles.
struct alignas(16) PositionEntry {
  double v[4];
};

// After x, y and z (kAxisX to kAxisZ): the component that stays 0.
constexpr int kAxisW = 3;

// Reference rows, indexed like the dialog's choices 0 to 4. Row 0 becomes
// the target row once the dialog is confirmed.
enum ReferenceRow {
  kRowStart = 0,
  kRowEnd = 1,
  kRowMin = 2,
  kRowMid = 3,
  kRowMax = 4,
  kRowCount = 5
};
constexpr int kRowTarget = kRowStart;

// The dialog's choices.
constexpr std::int32_t kChoiceZero = 5;
constexpr std::int32_t kChoiceStartToEnd = 6;

// Axis mask bits; 0 and 7 or more mean all three axes.
constexpr std::uint32_t kMaskX = 1;
constexpr std::uint32_t kMaskY = 2;
constexpr std::uint32_t kMaskZ = 4;
constexpr std::uint32_t kMaskAll = kMaskX | kMaskY | kMaskZ;

// One run of the command, zero-filled before any member is set. It does
// not own `ids` or `positions`.
struct AlignContext {
  PositionEntry rows[kRowCount];
  const LWMessageFuncs *messages;
  const MeshEditOp *edit;
  LWPntID *ids;                // capacity + 1 entries, the last null
  PositionEntry *positions;    // capacity + 1 entries, the last zero
  std::int32_t choice;         // 0 to 6
  std::uint32_t axisMask;      // kMask* bits
  std::int32_t evenSpacing;    // 0 or 1
  std::int32_t keepSelection;  // 0 or 1
  std::uint32_t hostBuild;
  // Room in `ids` and `positions` for scanned points (the host's count),
  // and the entries stored so far.
  RecordFill collected;
  // Entries already folded into the min and max rows while the scan runs
  // (foldReferenceExtremes).
  std::int32_t folded;
};

// The entries [first, end) that an operation changed or set: the points
// the command hands to pntMove, in index order.
struct AlignMoves {
  std::int32_t first;
  std::int32_t end;
};

// One of the operations below, set up from the target row or from the
// first and last entries, so that it can be applied a stretch of entries at
// a time: the command moves each stretch while it is still in the cache.
// Applying it to the stretches of `moves` in index order gives exactly the
// operation's result.
struct AlignPass {
  AlignMoves moves;  // the entries the operation changes or sets
  enum Kind { kFill, kSpacing, kSpaceLine, kAlongParameter, kNoChange } kind;
  std::uint32_t mask;  // effective
  // kFill: the target row; kSpacing: the running sum of each axis.
  double value[3];
  // kSpacing: the step of each axis; kSpaceLine: the line's direction.
  double step[3];
  // kSpaceLine and kAlongParameter: the first entry.
  double origin[3];
  double inverse;  // kSpaceLine
  int moved;       // kAlongParameter
  int parameter;
  double slope;
};

// The masked axes as three flags, with 0 and 7 or more meaning all.
std::uint32_t effectiveAxisMask(std::uint32_t axisMask);

// count >= 1. Start, end, min, mid and max from entries 0 to count - 1.
void computeReferenceRows(AlignContext *context, std::int32_t count);

// computeReferenceRows in two steps, for a command that folds the entries
// in as they are collected. The entries [first, end) into the min and max
// rows; the first call has first 0 (entry 0 starts both rows), later calls
// continue where the one before ended.
void foldReferenceExtremes(AlignContext *context, std::int32_t first,
                           std::int32_t end);
// Once entries 0 to count - 1 are folded in: start, end and mid.
void finishReferenceRows(AlignContext *context, std::int32_t count);

// The passes of the three operations below, and one stretch of a pass:
// entries [first, end), within pass->moves, after those before it.
AlignPass beginFillTarget(const AlignContext *context, std::int32_t count);
AlignPass beginSpaceEvenly(const AlignContext *context, std::int32_t count);
AlignPass beginProjectOntoLine(const AlignContext *context, std::int32_t count);
void applyPass(AlignContext *context, AlignPass *pass, std::int32_t first,
               std::int32_t end);

// Choices 0 to 5: the target row's masked axes into every entry. Every
// entry is to be moved, changed or not.
AlignMoves fillTarget(AlignContext *context, std::int32_t count);

// Start-to-end, count >= 3: the interior entries spaced evenly by index
// between the first and the last on the masked axes.
AlignMoves spaceEvenly(AlignContext *context, std::int32_t count);

// Start-to-end, count >= 3: the interior entries projected onto the line
// through the first and the last. With a two- or three-axis mask whose
// line has no length (first and last coincide), the interior entries keep
// their positions; they are still reported as to be moved.
AlignMoves projectOntoLine(AlignContext *context, std::int32_t count);

}  // namespace ql

#endif
