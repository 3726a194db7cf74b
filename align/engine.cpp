/*
 * Computes reference rows from the collected positions and rewrites those positions in place for
 * the chosen operation. Each operation has two halves: a begin function reads the end points or
 * the target row into an AlignPass, and applyPass then rewrites any stretch of entries from that
 * pass alone. A caller can so work in stretches, which must follow one another without gaps
 * because even spacing carries a running sum in the pass. The functions returning AlignMoves do
 * both halves at once and tell the caller which entries to move.
 */
#include "align/engine.h"

#include <cmath>

namespace ql {

namespace {

// Below this the first and last points count as level on the parameter
// axis of a one-axis projection.
constexpr double kLevelParameter = 2.220446049250313e-16;  // 2^-52

// Bit 0 is X, bit 1 is Y and bit 2 is Z, as readBack in the dialog packs them.
bool hasAxis(std::uint32_t mask, int axis) { return (mask >> axis) & 1u; }

// Half-open range without the first and last entries, which stay fixed as the ends of the line.
// Five points give {1, 4}, entries 1 to 3; one or two points give a range in which loops do
// nothing.
AlignMoves interiorMoves(std::int32_t count) { return {1, count - 1}; }

// Everything not set here starts at zero, so a begin function fills in only what its kind needs.
AlignPass emptyPass(AlignMoves moves, AlignPass::Kind kind,
                    std::uint32_t mask) {
  AlignPass pass{};
  pass.moves = moves;
  pass.kind = kind;
  pass.mask = mask;
  return pass;
}

// Moved axis a along parameter axis q, for the one-axis masks.
AlignPass alongParameter(const PositionEntry *entries, std::int32_t count,
                         std::uint32_t mask, int moved, int parameter) {
  AlignPass pass =
      emptyPass(interiorMoves(count), AlignPass::kAlongParameter, mask);
  const std::int32_t last = count - 1;
  const PositionEntry &first = entries[0];
  // From z 0, x 0 to z 4, x 2 the slope is 2 * (1 / 4) = 0.5, and a point at z 1 gets x 0.5. With
  // level ends the slope stays 0 and every interior point takes the first point's coordinate on
  // the moved axis.
  const double dq = entries[last].v[parameter] - first.v[parameter];
  double slope = 0.0;
  if (!(std::fabs(dq) < kLevelParameter)) {
    slope = (entries[last].v[moved] - first.v[moved]) * (1.0 / dq);
  }
  for (int a = kAxisX; a <= kAxisZ; ++a) pass.origin[a] = first.v[a];
  pass.moved = moved;
  pass.parameter = parameter;
  pass.slope = slope;
  return pass;
}

AlignPass spaceLine(const PositionEntry *entries, std::int32_t count,
                    std::uint32_t mask) {
  const std::int32_t last = count - 1;
  const PositionEntry &p0 = entries[0];
  const double d[3] = {entries[last].v[kAxisX] - p0.v[kAxisX],
                       entries[last].v[kAxisY] - p0.v[kAxisY],
                       entries[last].v[kAxisZ] - p0.v[kAxisZ]};
  // The order Z, X, Y matters to the last bits, as floating-point sums depend on grouping;
  // applyPass adds its products in the same order.
  const double lengthSquared =
      (d[kAxisZ] * d[kAxisZ] + d[kAxisX] * d[kAxisX]) + d[kAxisY] * d[kAxisY];
  const double inverse = 1.0 / lengthSquared;
  // A line without length has no direction to project onto: the first and
  // last points coincide (or lie so close that the squared length
  // underflows). The formula would write infinities and NaNs the points
  // never held, so the interior points stay where they are.
  if (std::isinf(inverse)) {
    return emptyPass(interiorMoves(count), AlignPass::kNoChange, mask);
  }
  AlignPass pass = emptyPass(interiorMoves(count), AlignPass::kSpaceLine, mask);
  for (int a = kAxisX; a <= kAxisZ; ++a) {
    pass.step[a] = d[a];
    pass.origin[a] = p0.v[a];
  }
  pass.inverse = inverse;
  return pass;
}

}  // namespace

// No bits, or kMaskAll and anything above it, count as all axes; other masks pass unchanged.
std::uint32_t effectiveAxisMask(std::uint32_t axisMask) {
  return (axisMask == 0 || axisMask >= kMaskAll) ? kMaskAll : axisMask;
}

// Continues from the min and max rows left by the previous call, so calls must start at entry 0
// and go on where the last one ended. An empty range changes nothing.
void foldReferenceExtremes(AlignContext *context, std::int32_t first,
                           std::int32_t end) {
  if (first >= end) return;
  const PositionEntry *entries = context->positions;
  // Entry 0 seeds both rows; starting from zeroed rows would put a false 0 among the extremes.
  if (first == 0) {
    context->rows[kRowMin] = entries[0];
    context->rows[kRowMax] = entries[0];
    first = 1;
  }
  PositionEntry low = context->rows[kRowMin];
  PositionEntry high = context->rows[kRowMax];
  for (std::int32_t i = first; i < end; ++i) {
    const PositionEntry &entry = entries[i];
    for (int c = 0; c < 4; ++c) {
      // The later value wins on ties and wherever a NaN is involved.
      low.v[c] = low.v[c] < entry.v[c] ? low.v[c] : entry.v[c];
      high.v[c] = high.v[c] > entry.v[c] ? high.v[c] : entry.v[c];
    }
  }
  context->rows[kRowMin] = low;
  context->rows[kRowMax] = high;
}

// Needs at least one entry and min and max rows already folded over all of them.
void finishReferenceRows(AlignContext *context, std::int32_t count) {
  const PositionEntry *entries = context->positions;
  const PositionEntry &low = context->rows[kRowMin];
  const PositionEntry &high = context->rows[kRowMax];
  PositionEntry mid = low;
  if (count > 1) {
    // Halving before adding keeps large values finite: two coordinates of 1.5e308 would overflow
    // as a sum, but give 1.5e308 this way. A single point skips this and keeps its exact value.
    for (int c = 0; c < 4; ++c) mid.v[c] = low.v[c] * 0.5 + high.v[c] * 0.5;
  }
  context->rows[kRowStart] = entries[0];
  context->rows[kRowEnd] = entries[count - 1];
  context->rows[kRowMid] = mid;
}

void computeReferenceRows(AlignContext *context, std::int32_t count) {
  foldReferenceExtremes(context, 0, count);
  finishReferenceRows(context, count);
}

// Covers all entries, the first and last included, unlike the start-to-end operations.
AlignPass beginFillTarget(const AlignContext *context, std::int32_t count) {
  AlignPass pass = emptyPass({0, count}, AlignPass::kFill,
                             effectiveAxisMask(context->axisMask));
  for (int a = kAxisX; a <= kAxisZ; ++a) {
    pass.value[a] = context->rows[kRowTarget].v[a];
  }
  return pass;
}

// Needs two or more entries, since the distance is divided by count - 1. Five points from 0 to 8
// get step 8 * 0.25 = 2, so the interior ones land on 2, 4 and 6 in collection order, wherever
// they were before.
AlignPass beginSpaceEvenly(const AlignContext *context, std::int32_t count) {
  const std::uint32_t mask = effectiveAxisMask(context->axisMask);
  AlignPass pass = emptyPass(interiorMoves(count), AlignPass::kSpacing, mask);
  const PositionEntry *entries = context->positions;
  const std::int32_t last = count - 1;
  const double reciprocal = 1.0 / static_cast<double>(last);
  for (int a = kAxisX; a <= kAxisZ; ++a) {
    if (!hasAxis(mask, a)) continue;
    pass.step[a] = (entries[last].v[a] - entries[0].v[a]) * reciprocal;
    pass.value[a] = entries[0].v[a];
  }
  return pass;
}

// With one axis on, that coordinate is read off the line at the point's height on a second axis: Z
// for X and Y, and Y for Z. With more axes on, the point is projected perpendicularly onto the
// line in space.
AlignPass beginProjectOntoLine(const AlignContext *context,
                               std::int32_t count) {
  const std::uint32_t mask = effectiveAxisMask(context->axisMask);
  const PositionEntry *entries = context->positions;
  switch (mask) {
    case kMaskX:
      return alongParameter(entries, count, mask, kAxisX, kAxisZ);
    case kMaskY:
      return alongParameter(entries, count, mask, kAxisY, kAxisZ);
    case kMaskZ:
      return alongParameter(entries, count, mask, kAxisZ, kAxisY);
    default:
      return spaceLine(entries, count, mask);
  }
}

// For even spacing the pass changes as it runs: after entries 1 to 512 its value is that of entry
// 512, and the next stretch must start at 513. Applying a stretch twice or out of order would
// shift all later points.
void applyPass(AlignContext *context, AlignPass *pass, std::int32_t first,
               std::int32_t end) {
  PositionEntry *entries = context->positions;
  const std::uint32_t mask = pass->mask;
  switch (pass->kind) {
    case AlignPass::kFill:
      for (std::int32_t i = first; i < end; ++i) {
        PositionEntry &entry = entries[i];
        for (int a = kAxisX; a <= kAxisZ; ++a) {
          if (hasAxis(mask, a)) entry.v[a] = pass->value[a];
        }
      }
      break;
    case AlignPass::kSpacing:
      // A running sum, not first + i * step: the host's users have always
      // seen the rounding of the sum.
      for (std::int32_t i = first; i < end; ++i) {
        PositionEntry &entry = entries[i];
        for (int a = kAxisX; a <= kAxisZ; ++a) {
          if (!hasAxis(mask, a)) continue;
          pass->value[a] = pass->value[a] + pass->step[a];
          entry.v[a] = pass->value[a];
        }
      }
      break;
    case AlignPass::kSpaceLine: {
      const double *p0 = pass->origin;
      const double *d = pass->step;
      for (std::int32_t i = first; i < end; ++i) {
        PositionEntry &entry = entries[i];
        // Uses all three axes even when the mask leaves one out, and is taken before the loop
        // overwrites the coordinates it depends on. For a line from the origin to (4, 0, 0) the
        // point (1, 3, 0) gives t = 4, and with inverse 1/16 it lands on (1, 0, 0).
        const double t = ((entry.v[kAxisZ] - p0[kAxisZ]) * d[kAxisZ] +
                          (entry.v[kAxisX] - p0[kAxisX]) * d[kAxisX]) +
                         (entry.v[kAxisY] - p0[kAxisY]) * d[kAxisY];
        for (int a = kAxisX; a <= kAxisZ; ++a) {
          if (hasAxis(mask, a)) entry.v[a] = (t * d[a]) * pass->inverse + p0[a];
        }
      }
      break;
    }
    case AlignPass::kAlongParameter: {
      const int moved = pass->moved;
      const int parameter = pass->parameter;
      for (std::int32_t i = first; i < end; ++i) {
        PositionEntry &entry = entries[i];
        // The moved and parameter axes always differ, so the coordinate read here is still the
        // collected one.
        entry.v[moved] =
            (entry.v[parameter] - pass->origin[parameter]) * pass->slope +
            pass->origin[moved];
      }
      break;
    }
    // The pass still names the interior entries, so callers hand these points to pntMove with the
    // positions they already have.
    case AlignPass::kNoChange:
      break;
  }
}

namespace {

// Takes the pass by value because applyPass may advance it, while the range returned stays as
// begun.
AlignMoves runWhole(AlignContext *context, AlignPass pass) {
  applyPass(context, &pass, pass.moves.first, pass.moves.end);
  return pass.moves;
}

}  // namespace

AlignMoves fillTarget(AlignContext *context, std::int32_t count) {
  return runWhole(context, beginFillTarget(context, count));
}

AlignMoves spaceEvenly(AlignContext *context, std::int32_t count) {
  return runWhole(context, beginSpaceEvenly(context, count));
}

AlignMoves projectOntoLine(AlignContext *context, std::int32_t count) {
  return runWhole(context, beginProjectOntoLine(context, count));
}

}  // namespace ql
