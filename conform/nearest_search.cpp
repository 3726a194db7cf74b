// Searching the conform's index for one query: the record that the literal
// rule takes, found by walking the tree nearer child first and skipping
// every child that lies beyond the best record so far.
#include <algorithm>
#include <cmath>
#include <limits>

#include "conform/nearest_index.h"

namespace ql {

namespace {

// The best record so far: the nearest, and of equally near ones the first
// delivered.
struct Best {
  double squared;
  std::int32_t slot;
};

// The delivery order is read only for an exact tie: a strictly nearer
// record, by far the common case, needs none, and the order array is a
// stream of cache misses of its own (bench: cube).
inline void offer(const NearestIndex &index, const double *q,
                  std::uint32_t slot, Best *best) {
  const double d2 = squaredDistance(q, index.records[slot]);
  if (!(d2 <= best->squared)) return;
  if (d2 < best->squared || best->slot < 0 ||
      index.order[slot] < index.order[best->slot]) {
    *best = {d2, static_cast<std::int32_t>(slot)};
  }
}

// The squared length of per-axis gaps, summed exactly as squaredDistance
// sums a record's differences. Every gap is at most the difference of each
// record beyond it and every step rounds monotonically, so the bound is at
// most each such record's squared distance, bit for bit.
inline double gapBound(double gx, double gy, double gz) {
  return (gx * gx + gy * gy) + gz * gz;
}

// How far c lies outside [lo, hi] (0 inside): at most |c - x|, rounded,
// for every x in it, because the subtraction rounds monotonically.
inline double axisGap(double lo, double hi, double c) {
  const double below = lo - c;
  const double above = c - hi;
  return below > 0.0 ? below : (above > 0.0 ? above : 0.0);
}

// The tree's best record for finite q within index.limit, or slot -1:
// depth first, nearer child first, every child skipped whose gaps already
// reach beyond the best record so far. The gaps live in three locals, not
// an array indexed by the node's axis: a store to one element and a load
// of all of them cost a stalled store forwarding per node (bench:
// far_queries, plane, sphere).
Best searchTree(const NearestIndex &index, const double *q, std::int32_t hint) {
  Best best{index.limit, kNoRecord};
  if (index.indexed == 0) return best;
  if (hint >= 0 && static_cast<std::uint32_t>(hint) < index.indexed) {
    offer(index, q, static_cast<std::uint32_t>(hint), &best);
  }
  // A child still to visit: what it is, its slots, and its gaps.
  struct Visit {
    std::uint32_t kind, node, begin, end;
    double gx, gy, gz;
    double bound;
  };
  // One pending child per level at most.
  Visit pending[kMaxDepth + 2];
  int waiting = 0;
  std::uint32_t kind = index.rootKind;
  std::uint32_t node = 0;
  std::uint32_t begin = 0;
  std::uint32_t end = index.indexed;
  double gx = axisGap(index.lo[0], index.hi[0], q[0]);
  double gy = axisGap(index.lo[1], index.hi[1], q[1]);
  double gz = axisGap(index.lo[2], index.hi[2], q[2]);
  double bound = gapBound(gx, gy, gz);
  for (;;) {
    if (bound <= best.squared) {
      if (kind == kNodeChild) {
        const KdNode &n = index.nodes[node];
        const std::uint32_t axis = nodeAxis(n.info);
        const double c = q[axis];
        // Every lower record lies in [lowerMin, lowerMax], every upper one
        // in [upperMin, upperMax]; the nearer side is the one with the
        // smaller gap.
        const double lowerGap =
            std::max(c - n.lowerMax, static_cast<double>(n.lowerMin) - c);
        const double upperGap =
            std::max(n.upperMin - c, c - static_cast<double>(n.upperMax));
        const bool lowerNearer = lowerGap <= upperGap;
        const double own = axis == 0 ? gx : (axis == 1 ? gy : gz);
        const double farGap = lowerNearer ? upperGap : lowerGap;
        const double nearGap = lowerNearer ? lowerGap : upperGap;
        // The gaps of a side: the node's own on its axis where that is
        // larger.
        const double fg = farGap > own ? farGap : own;
        const double fx = axis == 0 ? fg : gx;
        const double fy = axis == 1 ? fg : gy;
        const double fz = axis == 2 ? fg : gz;
        const double farBound = farGap > own ? gapBound(fx, fy, fz) : bound;
        if (farBound <= best.squared) {
          Visit &far = pending[waiting++];
          far =
              lowerNearer
                  ? Visit{upperKind(n.info), n.upper, n.split, end, fx, fy, fz,
                          farBound}
                  : Visit{
                        lowerKind(n.info), node + 1, begin, n.split, fx, fy, fz,
                        farBound};
        }
        if (nearGap > own) {
          gx = axis == 0 ? nearGap : gx;
          gy = axis == 1 ? nearGap : gy;
          gz = axis == 2 ? nearGap : gz;
          bound = gapBound(gx, gy, gz);
        }
        if (lowerNearer) {
          kind = lowerKind(n.info);
          end = n.split;
          ++node;
        } else {
          kind = upperKind(n.info);
          begin = n.split;
          node = n.upper;
        }
        continue;
      }
      if (kind == kPointChild) {
        offer(index, q, begin, &best);
      } else {
        for (std::uint32_t i = begin; i < end; ++i) offer(index, q, i, &best);
      }
      if (best.squared <= kCoincidentSquared) return best;
    }
    // Back to the nearest pending child still in reach.
    for (;;) {
      if (waiting == 0) return best;
      const Visit &next = pending[--waiting];
      if (next.bound <= best.squared) {
        kind = next.kind;
        node = next.node;
        begin = next.begin;
        end = next.end;
        gx = next.gx;
        gy = next.gy;
        gz = next.gz;
        bound = next.bound;
        break;
      }
    }
  }
}

// Most records of the block a grid query looks at: a crowded cell is the
// tree's (bench: cluster, blobs; the cube's block holds about 30).
constexpr std::uint32_t kMaxBlockRecords = 96;

// The 2 x 2 x 2 block of grid cells nearest to finite q: its lowest cell
// along each axis. The half of its cell q lies in picks the neighbour.
inline void gridBlock(const NearestIndex &index, const double *q,
                      std::uint32_t low[3]) {
  const int level = index.grid.level;
  const std::uint32_t side = 1u << level;
  for (int a = 0; a < 3; ++a) {
    const std::uint32_t fine = curveCell(index.frame, a, q[a]);
    const std::uint32_t cell = fine >> (kAxisBits - level);
    const std::uint32_t upperHalf = (fine >> (kAxisBits - 1 - level)) & 1u;
    std::uint32_t first = upperHalf || cell == 0 ? cell : cell - 1;
    if (first + 2 > side) first = side - 2;
    low[a] = first;
  }
}

inline bool insideBounds(const NearestIndex &index, const double *q) {
  return q[0] >= index.lo[0] && q[0] <= index.hi[0] && q[1] >= index.lo[1] &&
         q[1] <= index.hi[1] && q[2] >= index.lo[2] && q[2] <= index.hi[2];
}

// The nearest of slots [begin, end) to q, nearer than best->squared, with
// no branch on the distances: a mispredicted jump per improvement cost
// more than the scan itself (bench: cube, sphere). Equal distances are
// not told apart here; true when one met the best so far, and the caller
// then scans again with the delivery order.
inline bool scanRun(const NearestIndex &index, const double *q,
                    std::uint32_t begin, std::uint32_t end, Best *best) {
  double nearest = best->squared;
  std::int32_t slot = best->slot;
  bool tie = false;
  for (std::uint32_t i = begin; i < end; ++i) {
    const double d2 = squaredDistance(q, index.records[i]);
    tie |= d2 == nearest;
    const bool nearer = d2 < nearest;
    nearest = nearer ? d2 : nearest;
    slot = nearer ? static_cast<std::int32_t>(i) : slot;
  }
  *best = {nearest, slot};
  return tie;
}

// The grid's answer for finite q, when it can vouch for it: the 2 x 2 x 2
// cells nearest to q are measured, and no record outside them
// lies nearer than the block's nearest face with cells beyond it (the
// faces are coordinates at which the cells themselves change, so every
// record beyond a face differs from q by at least the face's gap,
// rounded). True with *best decided: the block's best record when it is
// nearer than that face, or no record when nothing within the limit is.
// False when only the whole tree can tell; *best then holds the best
// record found so far.
bool searchGrid(const NearestIndex &index, const double *q, Best *best) {
  const CurveGrid &grid = index.grid;
  const std::uint32_t side = 1u << grid.level;
  std::uint32_t low[3];
  gridBlock(index, q, low);
  double margin = kInfinityValue;
  for (int a = 0; a < 3; ++a) {
    const std::uint32_t first = low[a];
    if (first > 0) margin = std::min(margin, q[a] - grid.faces[a][first]);
    if (first + 2 < side) {
      margin = std::min(margin, grid.faces[a][first + 2] - q[a]);
    }
  }
  // Every record outside the block: d² >= (its gap on one axis)², which
  // is at least this.
  const double beyond = margin * margin;
  // The block's cells as runs of slots: cells next to each other on the
  // curve (a pair along x whose first is even, and so on up) make one run.
  std::uint32_t begin[8], end[8];
  std::uint32_t runs = 0;
  std::uint32_t count = 0;
  std::uint32_t spread[3][2];
  for (int a = 0; a < 3; ++a) {
    spread[a][0] = spreadBits(low[a]) << a;
    spread[a][1] = spreadBits(low[a] + 1) << a;
  }
  for (std::uint32_t k = 0; k < 8; ++k) {
    const std::uint32_t c =
        spread[0][k & 1u] | spread[1][(k >> 1) & 1u] | spread[2][k >> 2];
    const std::uint32_t from = grid.start[c];
    const std::uint32_t to = grid.start[c + 1];
    count += to - from;
    if (runs > 0 && end[runs - 1] == from) {
      end[runs - 1] = to;
    } else if (from < to) {
      begin[runs] = from;
      end[runs] = to;
      ++runs;
    }
  }
  if (count > kMaxBlockRecords) return false;
  const Best start = *best;
  bool tie = false;
  for (std::uint32_t r = 0; r < runs; ++r) {
    tie |= scanRun(index, q, begin[r], end[r], best);
  }
  if (tie) {
    *best = start;
    for (std::uint32_t r = 0; r < runs; ++r) {
      for (std::uint32_t i = begin[r]; i < end[r]; ++i) {
        offer(index, q, i, best);
      }
    }
  }
  if (best->slot >= 0) return best->squared < beyond;
  return index.limit < beyond;
}

// For a query that can only reach records at an infinite squared
// distance: the first of them in delivery order. Such a distance is NaN
// (never a candidate) on an axis where query and record are the same
// infinity; `queryKind` is the query's position kind.
std::int32_t firstAtInfinity(const NearestIndex &index, int queryKind) {
  int q[3];
  for (int a = 0, k = queryKind; a < 3; ++a, k /= 3) q[a] = k % 3;
  std::int32_t slot = kNoRecord;
  std::uint32_t order = 0;
  for (int kind = 0; kind < kPositionKinds; ++kind) {
    if (index.classSlot[kind] == kNoRecord) continue;
    bool reaches = true;
    for (int a = 0, k = kind; a < 3; ++a, k /= 3) {
      if (q[a] != 0 && q[a] == k % 3) reaches = false;
    }
    if (reaches && (slot == kNoRecord || index.classOrder[kind] < order)) {
      slot = index.classSlot[kind];
      order = index.classOrder[kind];
    }
  }
  return slot;
}

}  // namespace

std::int32_t decideNearest(const NearestIndex &index, const double *q,
                           std::int32_t *hint) {
  const bool unbounded = index.radiusSquared == kInfinityValue;
  if (!isFinitePosition(q)) {
    // Every squared distance is infinite or NaN: only an unbounded radius
    // takes such a point anywhere.
    const int kind = positionKind(q);
    if (kind < 0 || !unbounded) return kNoRecord;
    return firstAtInfinity(index, kind);
  }
  Best best{index.limit, kNoRecord};
  bool decided = false;
  // A query outside the records' bounds is far from every face: the grid
  // could not vouch for it (bench: far_queries).
  if (index.grid.level > 0 && insideBounds(index, q)) {
    // The 2 x 2 x 2 block nearest to q decides most queries (a wider block
    // for the rest costs more than the tree: bench: cube, plane).
    decided = searchGrid(index, q, &best);
    if (best.slot >= 0 && best.squared <= kCoincidentSquared) decided = true;
  }
  if (!decided) best = searchTree(index, q, best.slot >= 0 ? best.slot : *hint);
  if (best.slot >= 0) {
    *hint = best.slot;
    return best.squared <= kCoincidentSquared ? kNoRecord : best.slot;
  }
  // Nothing within a finite distance: with an unbounded radius every record
  // is a candidate at infinity.
  return unbounded ? firstAtInfinity(index, 0) : kNoRecord;
}

}  // namespace ql
