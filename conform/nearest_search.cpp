// Searching the conform's index for one query: the record that the literal
// rule takes, found by walking the tree nearer child first and skipping
// every node whose box lies farther than the best record so far.
#include <cmath>
#include <limits>

#include "conform/nearest_index.h"

namespace ql {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr int kMaxPending = 256;

// The best record so far: the nearest, and of equally near ones the first
// delivered.
struct Best {
  double squared;
  std::uint32_t order;
  std::int32_t slot;
};

inline void offer(const NearestIndex &index, const double *q,
                  std::uint32_t slot, Best *best) {
  const double d2 = squaredDistance(q, index.records[slot]);
  if (!(d2 <= best->squared)) return;
  const std::uint32_t order = index.order[slot];
  if (d2 < best->squared || order < best->order) {
    *best = {d2, order, static_cast<std::int32_t>(slot)};
  }
}

// No record in the box lies nearer to q than this: per axis the gap from q
// to the box (0 inside it), squared and summed exactly as squaredDistance
// does. Every step rounds monotonically, and each gap is at most the
// record's own difference, so the bound is at most the record's squared
// distance, bit for bit.
inline double boxBound(const NodeBox &box, const double *q) {
  double g[3];
  for (int a = 0; a < 3; ++a) {
    const double below = box.lo[a] - q[a];
    const double above = q[a] - box.hi[a];
    g[a] = below > 0.0 ? below : (above > 0.0 ? above : 0.0);
  }
  return (g[0] * g[0] + g[1] * g[1]) + g[2] * g[2];
}

void scanLeaf(const NearestIndex &index, const double *q, std::uint32_t node,
              Best *best) {
  std::uint32_t begin, end;
  leafRange(index, node, &begin, &end);
  for (std::uint32_t i = begin; i < end; ++i) offer(index, q, i, best);
}

// The tree's best record for finite q within index.limit, or slot -1.
// Nodes are taken nearest box first (a small heap of pending nodes), so
// that the best record is found early and every farther box is skipped.
Best searchTree(const NearestIndex &index, const double *q,
                std::int32_t hint) {
  Best best{index.limit, 0xFFFFFFFFu, kNoRecord};
  if (index.indexed == 0) return best;
  if (hint >= 0 && static_cast<std::uint32_t>(hint) < index.indexed) {
    offer(index, q, static_cast<std::uint32_t>(hint), &best);
  }
  struct Pending {
    double bound;
    std::uint32_t node;
  };
  Pending heap[kMaxPending];
  int size = 0;
  auto push = [&](std::uint32_t node, double bound) {
    if (size == kMaxPending) {
      // Full: the farthest pending node is searched now instead of
      // later, which only costs time.
      return false;
    }
    int i = size++;
    while (i > 0) {
      const int parent = (i - 1) / 2;
      if (heap[parent].bound <= bound) break;
      heap[i] = heap[parent];
      i = parent;
    }
    heap[i] = {bound, node};
    return true;
  };
  auto pop = [&]() {
    const Pending top = heap[0];
    const Pending last = heap[--size];
    int i = 0;
    for (;;) {
      int child = 2 * i + 1;
      if (child >= size) break;
      if (child + 1 < size && heap[child + 1].bound < heap[child].bound) {
        ++child;
      }
      if (heap[child].bound >= last.bound) break;
      heap[i] = heap[child];
      i = child;
    }
    heap[i] = last;
    return top;
  };
  const std::uint32_t leaves = index.leaves;
  std::uint32_t node = 1;
  double bound = 0.0;
  for (;;) {
    if (best.squared <= kCoincidentSquared) return best;
    if (bound <= best.squared) {
      if (node >= leaves) {
        scanLeaf(index, q, node, &best);
      } else {
        // A leaf child has no box of its own: it is as near as its parent.
        const std::uint32_t left = 2 * node;
        const std::uint32_t right = left + 1;
        const double lb =
            left < leaves ? boxBound(index.nodes[left - 1], q) : bound;
        const double rb =
            right < leaves ? boxBound(index.nodes[right - 1], q) : bound;
        const bool leftFirst = lb <= rb;
        const std::uint32_t nearer = leftFirst ? left : right;
        const std::uint32_t farther = leftFirst ? right : left;
        const double farBound = leftFirst ? rb : lb;
        const double nearBound = leftFirst ? lb : rb;
        if (farBound <= best.squared && !push(farther, farBound)) {
          push(nearer, nearBound);
          node = farther;
          bound = farBound;
          continue;
        }
        if (size > 0 && heap[0].bound < nearBound) {
          push(nearer, nearBound);
        } else {
          node = nearer;
          bound = nearBound;
          continue;
        }
      }
    }
    if (size == 0 || heap[0].bound > best.squared) return best;
    const Pending next = pop();
    node = next.node;
    bound = next.bound;
  }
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
  const bool unbounded = index.radiusSquared == kInfinity;
  if (!(std::isfinite(q[0]) && std::isfinite(q[1]) && std::isfinite(q[2]))) {
    // Every squared distance is infinite or NaN: only an unbounded radius
    // takes such a point anywhere.
    const int kind = positionKind(q);
    if (kind < 0 || !unbounded) return kNoRecord;
    return firstAtInfinity(index, kind);
  }
  const Best best = searchTree(index, q, *hint);
  if (best.slot >= 0) {
    *hint = best.slot;
    return best.squared <= kCoincidentSquared ? kNoRecord : best.slot;
  }
  // Nothing within a finite distance: with an unbounded radius every record
  // is a candidate at infinity.
  return unbounded ? firstAtInfinity(index, 0) : kNoRecord;
}

}  // namespace ql
