#include "align/engine.h"

#include <cmath>

namespace ql {

namespace {

// Below this the first and last points count as level on the parameter
// axis of a one-axis projection.
constexpr double kLevelParameter = 2.220446049250313e-16;  // 2^-52

bool hasAxis(std::uint32_t mask, int axis) { return (mask >> axis) & 1u; }

AlignMoves interiorMoves(std::int32_t count) { return {1, count - 1}; }

// Moved axis a along parameter axis q, for the one-axis masks.
void projectAlongParameter(PositionEntry *entries, std::int32_t count,
                           int moved, int parameter) {
  const std::int32_t last = count - 1;
  const PositionEntry &first = entries[0];
  const double dq = entries[last].v[parameter] - first.v[parameter];
  double slope = 0.0;
  if (!(std::fabs(dq) < kLevelParameter)) {
    slope = (entries[last].v[moved] - first.v[moved]) * (1.0 / dq);
  }
  for (std::int32_t i = 1; i < last; ++i) {
    PositionEntry &entry = entries[i];
    entry.v[moved] =
        (entry.v[parameter] - first.v[parameter]) * slope + first.v[moved];
  }
}

void projectOntoSpaceLine(PositionEntry *entries, std::int32_t count,
                          std::uint32_t mask) {
  const std::int32_t last = count - 1;
  const PositionEntry &p0 = entries[0];
  const double d[3] = {entries[last].v[kAxisX] - p0.v[kAxisX],
                       entries[last].v[kAxisY] - p0.v[kAxisY],
                       entries[last].v[kAxisZ] - p0.v[kAxisZ]};
  const double lengthSquared =
      (d[kAxisZ] * d[kAxisZ] + d[kAxisX] * d[kAxisX]) + d[kAxisY] * d[kAxisY];
  const double inverse = 1.0 / lengthSquared;
  // A line without length has no direction to project onto: the first and
  // last points coincide (or lie so close that the squared length
  // underflows). The formula would write infinities and NaNs the points
  // never held, so the interior points stay where they are.
  if (std::isinf(inverse)) return;
  for (std::int32_t i = 1; i < last; ++i) {
    PositionEntry &entry = entries[i];
    const double t = ((entry.v[kAxisZ] - p0.v[kAxisZ]) * d[kAxisZ] +
                      (entry.v[kAxisX] - p0.v[kAxisX]) * d[kAxisX]) +
                     (entry.v[kAxisY] - p0.v[kAxisY]) * d[kAxisY];
    for (int a = kAxisX; a <= kAxisZ; ++a) {
      if (hasAxis(mask, a)) entry.v[a] = (t * d[a]) * inverse + p0.v[a];
    }
  }
}

}  // namespace

std::uint32_t effectiveAxisMask(std::uint32_t axisMask) {
  return (axisMask == 0 || axisMask >= kMaskAll) ? kMaskAll : axisMask;
}

void computeReferenceRows(AlignContext *context, std::int32_t count) {
  const PositionEntry *entries = context->positions;
  PositionEntry low = entries[0];
  PositionEntry high = entries[0];
  for (std::int32_t i = 1; i < count; ++i) {
    const PositionEntry &entry = entries[i];
    for (int c = 0; c < 4; ++c) {
      // The later value wins on ties and wherever a NaN is involved.
      low.v[c] = low.v[c] < entry.v[c] ? low.v[c] : entry.v[c];
      high.v[c] = high.v[c] > entry.v[c] ? high.v[c] : entry.v[c];
    }
  }
  PositionEntry mid = low;
  if (count > 1) {
    for (int c = 0; c < 4; ++c) mid.v[c] = low.v[c] * 0.5 + high.v[c] * 0.5;
  }
  context->rows[kRowStart] = entries[0];
  context->rows[kRowEnd] = entries[count - 1];
  context->rows[kRowMin] = low;
  context->rows[kRowMid] = mid;
  context->rows[kRowMax] = high;
}

AlignMoves fillTarget(AlignContext *context, std::int32_t count) {
  const std::uint32_t mask = effectiveAxisMask(context->axisMask);
  const PositionEntry &target = context->rows[kRowTarget];
  for (std::int32_t i = 0; i < count; ++i) {
    PositionEntry &entry = context->positions[i];
    for (int a = kAxisX; a <= kAxisZ; ++a) {
      if (hasAxis(mask, a)) entry.v[a] = target.v[a];
    }
  }
  return {0, count};
}

AlignMoves spaceEvenly(AlignContext *context, std::int32_t count) {
  const std::uint32_t mask = effectiveAxisMask(context->axisMask);
  PositionEntry *entries = context->positions;
  const std::int32_t last = count - 1;
  const double reciprocal = 1.0 / static_cast<double>(last);
  for (int a = kAxisX; a <= kAxisZ; ++a) {
    if (!hasAxis(mask, a)) continue;
    const double step = (entries[last].v[a] - entries[0].v[a]) * reciprocal;
    // A running sum, not first + i * step: the host's users have always
    // seen the rounding of the sum.
    double running = entries[0].v[a];
    for (std::int32_t i = 1; i < last; ++i) {
      running = running + step;
      entries[i].v[a] = running;
    }
  }
  return interiorMoves(count);
}

AlignMoves projectOntoLine(AlignContext *context, std::int32_t count) {
  const std::uint32_t mask = effectiveAxisMask(context->axisMask);
  PositionEntry *entries = context->positions;
  switch (mask) {
    case kMaskX:
      projectAlongParameter(entries, count, kAxisX, kAxisZ);
      break;
    case kMaskY:
      projectAlongParameter(entries, count, kAxisY, kAxisZ);
      break;
    case kMaskZ:
      projectAlongParameter(entries, count, kAxisZ, kAxisY);
      break;
    default:
      projectOntoSpaceLine(entries, count, mask);
      break;
  }
  return interiorMoves(count);
}

}  // namespace ql
