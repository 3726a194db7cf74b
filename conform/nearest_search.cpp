// Searching the conform's index for one query: the record that the literal
// rule takes, found by walking the tree nearer child first and skipping
// every child that lies beyond the best record so far, unless a grid's
// block around the query can vouch for it first.
#include <algorithm>
#include <cmath>
#include <limits>

// SSE2 (checked by the index's header).
#include <emmintrin.h>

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

// How far c lies outside [lo, hi] (0 inside): at most |c - x|, rounded,
// for every x in it, because the subtraction rounds monotonically.
inline double axisGap(double lo, double hi, double c) {
  const double below = lo - c;
  const double above = c - hi;
  return below > 0.0 ? below : (above > 0.0 ? above : 0.0);
}

// A query's gaps to a child's records along x, y and z, never negative,
// and their squares. The tree's walk raises the gap along the axis each
// node names and sums the bound of a child with that one gap changed.
// Every bound is summed in squaredDistance's order, (x² + y²) + z²: every
// gap is at most the difference of each record beyond it and every step
// rounds monotonically, so the bound is at most each such record's
// squared distance, bit for bit. With the gap along axis a set to v the
// sum is (v² + partner) + rest, partner and rest picked by a from the
// squares kept (along z: v² + 0, which is v² exactly, then the sum of the
// x and y squares): two loads indexed by the axis, where the (x, y) pair
// and z in two SSE2 registers with their lanes picked by masks took a
// fifth more of the walk's instructions (bench: far_queries, diagonal),
// and three locals picked by jumps on the axis were mispredicted at a
// node in a few (bench: plane, 1.1 times as long).
class Gaps {
 public:
  Gaps(double x, double y, double z) : gap_{x, y, z} { square(); }
  explicit Gaps(const double gap[3]) : gap_{gap[0], gap[1], gap[2]} {
    square();
  }

  double along(std::uint32_t axis) const { return gap_[axis]; }

  double bound() const { return square_[kXY] + square_[2]; }

  // The bound with the gap along `axis` set to v.
  double boundWith(std::uint32_t axis, double v) const {
    return (v * v + square_[kPartner[axis]]) + square_[kRest[axis]];
  }

  // Sets the gap along `axis` to v.
  void raise(std::uint32_t axis, double v) {
    gap_[axis] = v;
    square_[axis] = v * v;
    square_[kXY] = square_[0] + square_[1];
  }

  // The gaps with the one along `axis` set to v, into `to`.
  void copyWith(std::uint32_t axis, double v, double to[3]) const {
    to[0] = gap_[0];
    to[1] = gap_[1];
    to[2] = gap_[2];
    to[axis] = v;
  }

 private:
  // square_: the squares along x, y and z, then zero, then x² + y².
  static constexpr int kZero = 3;
  static constexpr int kXY = 4;
  static constexpr int kPartner[3] = {1, 0, kZero};
  static constexpr int kRest[3] = {2, 2, kXY};

  void square() {
    for (int a = 0; a < 3; ++a) square_[a] = gap_[a] * gap_[a];
    square_[kZero] = 0.0;
    square_[kXY] = square_[0] + square_[1];
  }

  double gap_[3];
  double square_[5];
};

// The index of the lowest set bit of a mask that has one.
inline std::uint32_t lowestBit(std::uint64_t mask) {
#if defined(__GNUC__)
  return static_cast<std::uint32_t>(__builtin_ctzll(mask));
#else
  std::uint32_t bit = 0;
  while (!(mask >> bit & 1u)) ++bit;
  return bit;
#endif
}

// The nearest of `count` slots, slotAt(0) .. slotAt(count - 1), to q, if
// no farther than best->squared, and of equally near ones the first
// delivered. A batch's squared distances are worked out two records at a
// time, each lane taking squaredDistance's own steps in its order (so bit
// for bit the same), and compared only then: a running minimum made every
// record wait for the comparison before it, and a jump per improvement was
// mispredicted (bench: cube, sphere, lattice, blobs). Of the records at a
// batch's least distance (and the best so far, when it is as near) the
// first delivered is taken: the best after each batch is the literal
// rule's over every record measured, where a second pass over the whole
// list in delivery order at every tie took the lattice's queries, all of
// them ties of four or eight, 1.7 times the cube's instructions. Each lane
// subtracts q from the record, the negation of squaredDistance's
// difference, which is exact and squares to the same bits: the record's
// register is then free to take the difference, where q's were copied for
// it once a pair; and the slots are counted in 64 bits, which needs no
// widening for an address (together a twelfth of the cube's search).
template <typename SlotAt>
inline void measureSlots(const NearestIndex &index, const double *q,
                         std::uint32_t count, SlotAt slotAt, Best *best) {
  constexpr std::uint32_t kBatch = 32;
  const __m128d qx = _mm_set1_pd(q[0]);
  const __m128d qy = _mm_set1_pd(q[1]);
  const __m128d qz = _mm_set1_pd(q[2]);
  // One more than a batch: an odd batch's last pair is padded with an
  // infinity, never at the least distance (at most the best so far, which
  // is finite). And one more again, never read: unrolling the tie mask's
  // loop whole, the compiler lays out a pair beyond the batch's last and
  // would warn of it.
  alignas(16) double d2[kBatch + 2];
  for (std::uint32_t first = 0; first < count; first += kBatch) {
    const std::uint32_t n = std::min(kBatch, count - first);
    __m128d least = _mm_set1_pd(kInfinityValue);
    const std::size_t pairs = n & ~1u;
    std::size_t k = 0;
    for (; k != pairs; k += 2) {
      const std::size_t slot = std::size_t{first} + k;
      const double *a = index.records[slotAt(slot)].position;
      const double *b = index.records[slotAt(slot + 1)].position;
      const __m128d ab = _mm_loadu_pd(a);
      const __m128d cd = _mm_loadu_pd(b);
      const __m128d dx = _mm_sub_pd(_mm_unpacklo_pd(ab, cd), qx);
      const __m128d dy = _mm_sub_pd(_mm_unpackhi_pd(ab, cd), qy);
      const __m128d dz =
          _mm_sub_pd(_mm_loadh_pd(_mm_load_sd(a + 2), b + 2), qz);
      const __m128d d =
          _mm_add_pd(_mm_add_pd(_mm_mul_pd(dx, dx), _mm_mul_pd(dy, dy)),
                     _mm_mul_pd(dz, dz));
      _mm_store_pd(d2 + k, d);
      least = _mm_min_pd(least, d);
    }
    if (k < n) {
      d2[k] = squaredDistance(q, index.records[slotAt(first + k)]);
      d2[k + 1] = kInfinityValue;
      least = _mm_min_sd(least, _mm_set_sd(d2[k]));
    }
    const double m =
        _mm_cvtsd_f64(_mm_min_sd(least, _mm_unpackhi_pd(least, least)));
    if (m > best->squared) continue;
    // Which of the batch's records are at m.
    const __m128d at = _mm_set1_pd(m);
    std::uint32_t mask = 0;
    for (std::uint32_t j = 0; j < n; j += 2) {
      const __m128d pair = _mm_load_pd(d2 + j);
      mask |=
          static_cast<std::uint32_t>(_mm_movemask_pd(_mm_cmpeq_pd(pair, at)))
          << j;
    }
    // A record alone at a new least distance reads no delivery order, nor
    // does the best record so far met again (the tree's walk reaches the
    // leaf of the record it started from: bench: far_queries).
    std::int32_t slot = m == best->squared ? best->slot : kNoRecord;
    for (; mask != 0; mask &= mask - 1u) {
      const auto candidate =
          static_cast<std::int32_t>(slotAt(first + lowestBit(mask)));
      if (slot < 0 ||
          (candidate != slot && index.order[candidate] < index.order[slot])) {
        slot = candidate;
      }
    }
    *best = {m, slot};
  }
}

// The tree's best record for finite q within index.limit, or slot -1:
// depth first, nearer child first, every child skipped whose gaps already
// reach beyond the best record so far. The nearer child and whether the
// farther one waits are jumps, not selects: where the walk's path is
// regular (bench: diagonal, far_queries) the jumps are foreseen and the
// next node is read ahead, which selects would make wait on the
// comparison (1.15 to 1.2 times as long there, where the tilted plane
// would take 0.9 of its time).
Best searchTree(const NearestIndex &index, const double *q, std::int32_t hint) {
  Best best{index.limit, kNoRecord};
  if (index.indexed == 0) return best;
  if (hint >= 0 && static_cast<std::uint32_t>(hint) < index.indexed) {
    offer(index, q, static_cast<std::uint32_t>(hint), &best);
  }
  // A child still to visit: what it is, its slots, its gaps and bound.
  struct Visit {
    std::uint32_t kind, node, begin, end;
    double gap[3];
    double bound;
  };
  // One pending child per level at most.
  Visit pending[kMaxDepth + 2];
  int waiting = 0;
  std::uint32_t kind = index.rootKind;
  std::uint32_t node = 0;
  std::uint32_t begin = 0;
  std::uint32_t end = index.indexed;
  Gaps gaps(axisGap(index.lo[0], index.hi[0], q[0]),
            axisGap(index.lo[1], index.hi[1], q[1]),
            axisGap(index.lo[2], index.hi[2], q[2]));
  double bound = gaps.bound();
  for (;;) {
    if (bound <= best.squared) {
      if (kind == kNodeChild) {
        const KdNode &n = index.nodes[node];
        const std::uint32_t info = n.info;
        const std::uint32_t axis = nodeAxis(info);
        const double c = q[axis];
        // Every lower record lies in [lowerMin, lowerMax], every upper one
        // in [upperMin, upperMax]; the nearer side is the one with the
        // smaller gap, and a side's gap is the node's own along the axis
        // where that is larger.
        const double lowerGap =
            std::max(c - n.lowerMax, static_cast<double>(n.lowerMin) - c);
        const double upperGap =
            std::max(n.upperMin - c, c - static_cast<double>(n.upperMax));
        const bool lowerNearer = lowerGap <= upperGap;
        const double own = gaps.along(axis);
        const double farGap = std::max(std::max(lowerGap, upperGap), own);
        const double farBound = gaps.boundWith(axis, farGap);
        const double nearGap = std::min(lowerGap, upperGap);
        const std::uint32_t split = n.split;
        if (lowerNearer) {
          if (farBound <= best.squared) {
            Visit &far = pending[waiting++];
            far = {upperKind(info), n.upper, split, end, {}, farBound};
            gaps.copyWith(axis, farGap, far.gap);
          }
          kind = lowerKind(info);
          end = split;
          ++node;
        } else {
          if (farBound <= best.squared) {
            Visit &far = pending[waiting++];
            far = {lowerKind(info), node + 1, begin, split, {}, farBound};
            gaps.copyWith(axis, farGap, far.gap);
          }
          kind = upperKind(info);
          begin = split;
          node = n.upper;
        }
        // The nearer child mostly lies no farther along the axis than the
        // node itself: its gaps and bound are then the node's, and summing
        // them again was a twentieth of a far query's walk (bench:
        // far_queries, diagonal).
        if (nearGap > own) {
          gaps.raise(axis, nearGap);
          bound = gaps.bound();
        }
        continue;
      }
      if (kind == kPointChild) {
        offer(index, q, begin, &best);
      } else {
        measureSlots(
            index, q, end - begin,
            [begin](std::uint32_t k) { return begin + k; }, &best);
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
        gaps = Gaps(next.gap);
        bound = next.bound;
        break;
      }
    }
  }
}

// A dense grid's cells: every cell's start is kept. A uniform cloud's
// cells hold about four records, few more than kFirstListed (see
// searchGrid).
struct DenseCells {
  static constexpr std::uint32_t kFirstListed = 8;
  const std::uint32_t *start;
  void run(std::uint32_t c, std::uint32_t *from, std::uint32_t *to) const {
    *from = start[c];
    *to = start[c + 1];
  }
};

// Bits set in v: with kInstruction the processor's own instruction, which
// only code compiled for it may use (see searchSparseCounting).
template <bool kInstruction>
inline std::uint32_t countBits(std::uint64_t v) {
#if QL_BIT_COUNT_TARGET
  if constexpr (kInstruction) {
    return static_cast<std::uint32_t>(__builtin_popcountll(v));
  }
#endif
  return bitCount(v);
}

// A sparse grid's cells: a cell's slots run from its start, the i-th of
// the occupied cells' starts where i counts the occupied cells before it,
// to the next one's; an empty cell's run is empty. No jump on whether the
// cell is occupied: over a surface about half the block's cells are. The
// run's length is masked by the cell's bit, where a choice between the two
// ends was compiled to a jump (bench: sphere, mispredicted about twice a
// query).
// Its occupied cells hold about eight records, as many more as fewer:
// each is listed whole at once (see searchGrid).
template <bool kInstruction>
struct SparseCells {
  static constexpr std::uint32_t kFirstListed = 16;
  const std::uint32_t *groupStart;
  const std::uint64_t *occupied;
  const std::uint32_t *occupiedStart;
  void run(std::uint32_t c, std::uint32_t *from, std::uint32_t *to) const {
    const std::uint32_t group = c >> kGroupBits;
    const std::uint32_t bit = c & ((1u << kGroupBits) - 1u);
    const std::uint64_t mask = occupied[group];
    const std::uint32_t i =
        groupStart[group] +
        countBits<kInstruction>(mask & ((std::uint64_t{1} << bit) - 1u));
    const std::uint32_t first = occupiedStart[i];
    const std::uint32_t held = occupiedStart[i + 1] - first;
    const auto occupiedBit = static_cast<std::uint32_t>(mask >> bit & 1u);
    *from = first;
    *to = first + (held & (0u - occupiedBit));
  }
};

// Most records of the block a grid query looks at: a crowded cell is the
// tree's (bench: cluster, blobs; the cube's block holds about 30).
constexpr std::uint32_t kMaxBlockRecords = 96;

// The 2 x 2 x 2 block of grid cells nearest to finite q: its lowest cell
// along each axis, the half of its cell q lies in picking the neighbour.
// The halves are the curve's cells one level finer (at the finest grid
// level, finer than the keys: 2^k times a scaled coordinate is exact, so
// a cell is its two halves to the last bit): half h lies in cell h / 2,
// and the pair starts at the cell of half h - 1, never below the first
// nor beyond the last pair. That is pairStart's rule, worked out from the
// half's index: pairStart(h / 2, h even, side) took 13 instructions a query
// more (bench: cube).
inline void gridBlock(const NearestIndex &index, const double *q,
                      std::uint32_t low[3]) {
  const int level = index.grid.level;
  const std::uint32_t side = 1u << level;  // at least 2
  std::uint32_t halves[3];
  curveCells(index.frame, q, level + 1, halves);
  for (int a = 0; a < 3; ++a) {
    const std::uint32_t h = halves[a];
    low[a] = std::min((h - static_cast<std::uint32_t>(h != 0)) >> 1, side - 2);
  }
}

// The least gap from q to a face, with cells beyond it, of the block of
// `width` cells from first[a] along each axis a: every record outside
// the block differs from q by at least that along one axis. The grid's
// outermost faces are infinities, whose gaps from a finite q are infinite:
// a block side with no cells beyond it needs no test of its own.
inline double blockMargin(const CurveGrid &grid, const double *q,
                          const std::uint32_t first[3], std::uint32_t width) {
  double margin = kInfinityValue;
  for (int a = 0; a < 3; ++a) {
    const std::uint32_t f = first[a];
    margin = std::min(margin, q[a] - grid.faces[a][f]);
    margin = std::min(margin, grid.faces[a][f + width] - q[a]);
  }
  return margin;
}

// Whether the best record so far (or, with none, the limit) lies nearer
// than every record beyond faces `beyond` (squared) away. Strictly: a
// record beyond at exactly that distance could be an earlier tie.
inline bool vouched(const NearestIndex &index, const Best &best,
                    double beyond) {
  return best.slot >= 0 ? best.squared < beyond : index.limit < beyond;
}

// The cells of a 4 x 4 x 4 ring, cell (i, j, k) at bit i + 4 j + 16 k,
// whose i, j and k are set in along[0], along[1] and along[2] (each four
// bits).
inline std::uint64_t ringCells(const std::uint32_t along[3]) {
  std::uint64_t rows = 0;    // every cell of the rows along x with j set
  std::uint64_t layers = 0;  // every cell of the layers with k set
  for (std::uint32_t b = 0; b < 4; ++b) {
    if (along[1] >> b & 1u) rows |= std::uint64_t{0xF} << (4 * b);
    if (along[2] >> b & 1u) layers |= std::uint64_t{0xFFFF} << (16 * b);
  }
  return std::uint64_t{along[0]} * 0x1111111111111111ull &
         rows * 0x0001000100010001ull & layers;
}

// Most records the ring around a block measures before the tree takes
// over (bench: cluster, blobs; the cube's ring measures a few cells).
constexpr std::uint32_t kMaxRingRecords = 96;

// When the 2 x 2 x 2 block at `low` cannot vouch for its best record: the
// 4 x 4 x 4 block around it, when its faces lie beyond that record, each
// of its outer cells measured only when its box lies within reach of the
// best record so far. A box's gap from q is summed exactly as
// squaredDistance sums a record's differences (see Gaps), so a
// cell that could hold an equally near record is measured. A query that needs
// the tree from its root after its block walks down through nodes the other
// queries left cold: the ring decides almost every one of them (bench: cube, a
// twentieth of its queries). Out of line, as is scanRuns: inlined, they
// left the block's search short of registers (bench: cube, a twenty-fifth
// more of its instructions).
template <typename Cells>
[[gnu::noinline]] bool searchRing(const NearestIndex &index, Cells cellRuns,
                                  const double *q, const std::uint32_t low[3],
                                  Best *best) {
  const CurveGrid &grid = index.grid;
  const std::uint32_t side = 1u << grid.level;
  if (side < 4) return false;
  std::uint32_t first[3];
  std::uint32_t spread[3][4];
  double squaredGap[3][4];
  for (int a = 0; a < 3; ++a) {
    std::uint32_t f = low[a] > 0 ? low[a] - 1 : 0;
    if (f + 4 > side) f = side - 4;
    first[a] = f;
    std::uint32_t s = kSpreadTable.spread[f];
    for (std::uint32_t i = 0; i < 4; ++i, s = spreadNext(s)) {
      spread[a][i] = s << a;
      const double gap =
          axisGap(grid.faces[a][f + i], grid.faces[a][f + i + 1], q[a]);
      squaredGap[a][i] = gap * gap;
    }
  }
  // The ring vouches for the best record so far or for none: measuring
  // its cells can only bring a nearer one.
  const double margin = blockMargin(grid, q, first, 4);
  if (!vouched(index, *best, margin * margin)) return false;
  // The cells worth a look: along each axis the slabs within reach of the
  // best record so far (a cell's bound is at least each of its three
  // squared gaps), less the block's own; in the order of the loops over
  // z, y and x they replace, bit c of the 64 being cell (c & 3, c >> 2 &
  // 3, c >> 4) of the ring. Every cell whose bound lies beyond reach was
  // skipped as well, one comparison and a jump for each of the 56 (bench:
  // cube, the ring about a twelfth of its search).
  const double reach = best->squared;
  std::uint32_t near[3];
  std::uint32_t inner[3];
  for (int a = 0; a < 3; ++a) {
    near[a] = 0;
    for (std::uint32_t i = 0; i < 4; ++i) {
      near[a] |= static_cast<std::uint32_t>(squaredGap[a][i] <= reach) << i;
    }
    inner[a] = 3u << (low[a] - first[a]);
  }
  std::uint64_t look = ringCells(near) & ~ringCells(inner);
  std::uint32_t budget = kMaxRingRecords;
  for (; look != 0; look &= look - 1u) {
    const std::uint32_t c = lowestBit(look);
    const std::uint32_t i = c & 3u, j = c >> 2 & 3u, k = c >> 4;
    const double bound =
        (squaredGap[0][i] + squaredGap[1][j]) + squaredGap[2][k];
    if (!(bound <= best->squared)) continue;
    std::uint32_t from, to;
    cellRuns.run(spread[0][i] | spread[1][j] | spread[2][k], &from, &to);
    if (to - from > budget) return false;
    budget -= to - from;
    for (std::uint32_t slot = from; slot < to; ++slot) {
      offer(index, q, slot, best);
    }
  }
  return true;
}

// The block's cells as runs of slots: cells next to each other on the
// curve (a pair along x whose first is even, and so on up) make one run.
// False when the block holds too many records for it.
template <typename Cells>
[[gnu::noinline]] bool scanRuns(const NearestIndex &index, Cells cellRuns,
                                const double *q, const std::uint32_t cells[8],
                                Best *best) {
  std::uint32_t begin[8], end[8];
  std::uint32_t runs = 0;
  std::uint32_t count = 0;
  for (std::uint32_t k = 0; k < 8; ++k) {
    std::uint32_t from, to;
    cellRuns.run(cells[k], &from, &to);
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
  // Each run settles its own ties: the best after it is the literal
  // rule's over it and the runs before.
  for (std::uint32_t r = 0; r < runs; ++r) {
    const std::uint32_t from = begin[r];
    measureSlots(
        index, q, end[r] - from, [from](std::uint32_t k) { return from + k; },
        best);
  }
  return true;
}

// A cell of fewer records than this goes to the block's slot list whole:
// its slot numbers are written kListedCell at a time whatever it holds,
// and the next cell's overwrite the surplus. One loop over the list then
// measures the block, where a loop per run of cells left a mispredicted
// exit per run and a branch per cell to merge them (bench: cube, sphere).
// A power of two: the cells' counts OR-ed together reach it exactly when
// one of them does.
constexpr std::uint32_t kListedCell = 16;

// Writes the slot numbers from, from + 1, ..., from + kCount - 1 at
// `slots`.
template <std::uint32_t kCount>
inline void listSlots(std::uint32_t *slots, std::uint32_t from) {
  static_assert(kCount % 4 == 0, "four slots a store");
  const __m128i first = _mm_add_epi32(_mm_set1_epi32(static_cast<int>(from)),
                                      _mm_setr_epi32(0, 1, 2, 3));
  const __m128i four = _mm_set1_epi32(4);
  __m128i next = first;
  for (std::uint32_t v = 0; v < kCount; v += 4) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(slots + v), next);
    next = _mm_add_epi32(next, four);
  }
}

// The grid's answer for finite q, when it can vouch for it: the 2 x 2 x 2
// cells nearest to q are measured, and no record outside them
// lies nearer than the block's nearest face with cells beyond it (the
// faces are coordinates at which the cells themselves change, so every
// record beyond a face differs from q by at least the face's gap,
// rounded); failing that, the ring around the block. True with *best
// decided: the best record when it is nearer than those faces, or no
// record when nothing within the limit is. False when only the whole
// tree can tell; *best then holds the best record found so far.
template <typename Cells>
bool searchGrid(const NearestIndex &index, Cells cellRuns, const double *q,
                Best *best) {
  const CurveGrid &grid = index.grid;
  std::uint32_t low[3];
  gridBlock(index, q, low);
  // Every record outside the block: d² >= (its gap on one axis)², which
  // is at least this.
  const double margin = blockMargin(grid, q, low, 2);
  const double beyond = margin * margin;
  // Cell k of the block lies at low + (k & 1, k >> 1 & 1, k >> 2).
  std::uint32_t spread[3][2];
  for (int a = 0; a < 3; ++a) {
    const std::uint32_t s = kSpreadTable.spread[low[a]];
    spread[a][0] = s << a;
    spread[a][1] = spreadNext(s) << a;
  }
  std::uint32_t cells[8];
  for (std::uint32_t yz = 0; yz < 4; ++yz) {
    const std::uint32_t row = spread[1][yz & 1u] | spread[2][yz >> 1];
    cells[2 * yz] = spread[0][0] | row;
    cells[2 * yz + 1] = spread[0][1] | row;
  }
  alignas(16) std::uint32_t slots[8 * kListedCell];
  std::uint32_t count = 0;
  std::uint32_t counts = 0;  // every cell's count, OR-ed
  for (std::uint32_t k = 0; k < 8; ++k) {
    std::uint32_t from, to;
    cellRuns.run(cells[k], &from, &to);
    const std::uint32_t held = to - from;
    counts |= held;
    // Each cell before adds at most kListedCell: the list has room. A
    // cell's first kFirstListed slots are written whatever it holds, the
    // rest only when it holds more (rarely, for a dense grid: a uniform
    // cloud's cells took a fifth of the block's instructions to list
    // sixteen at a time; over the sparse grid's fuller cells the jump was
    // mispredicted: bench: cube, sphere).
    listSlots<Cells::kFirstListed>(slots + count, from);
    if constexpr (Cells::kFirstListed < kListedCell) {
      if (held > Cells::kFirstListed) {
        listSlots<kListedCell - Cells::kFirstListed>(
            slots + count + Cells::kFirstListed, from + Cells::kFirstListed);
      }
    }
    count += held < kListedCell ? held : kListedCell;
  }
  if (counts < kListedCell) {
    measureSlots(
        index, q, count, [&slots](std::size_t k) { return slots[k]; }, best);
  } else if (!scanRuns(index, cellRuns, q, cells, best)) {
    return false;
  }
  return vouched(index, *best, beyond) ||
         searchRing(index, cellRuns, q, low, best);
}

// The sparse grid's search with the processor's bit count: each of the
// block's cells counts the occupied cells before it in its group, eight a
// query, and the shifts and masks took about a tenth of the search's
// instructions (bench: sphere). Everything it calls is compiled into it,
// for the instruction.
#if QL_BIT_COUNT_TARGET
[[gnu::target("popcnt"), gnu::flatten]] bool searchSparseCounting(
    const NearestIndex &index, const double *q, Best *best) {
  const CurveGrid &grid = index.grid;
  return searchGrid(
      index, SparseCells<true>{grid.start, grid.occupied, grid.occupiedStart},
      q, best);
}
#endif

// The sparse grid's search: with the processor's bit count where the
// index found one, otherwise the plain one.
inline bool searchSparse(const NearestIndex &index, const double *q,
                         Best *best) {
#if QL_BIT_COUNT_TARGET
  if (index.countsBits) return searchSparseCounting(index, q, best);
#endif
  const CurveGrid &grid = index.grid;
  return searchGrid(
      index, SparseCells<false>{grid.start, grid.occupied, grid.occupiedStart},
      q, best);
}

// Most records the flat grid measures for one query before the tree takes
// over: a widened block beyond the slab's edge holds only the cells along
// it, and the tree costs far more there (bench: plane_far, queries up to
// two hundred record spacings off the plane and beyond its edges).
constexpr std::uint32_t kMaxFlatRecords = 512;
// Widenings of the flat grid's block, each to twice its width and one more.
constexpr int kFlatWidenings = 4;

// The flat grid's runs of slots are copied into one list per widening and
// measured together: a measure per run left two mispredicted loop exits
// per run, about nine runs a query beyond the plane's edges (bench:
// plane_far, 0.85 of its time; plane, 0.86). A copy moves kCopiedSlots
// slots at a time, the first kCopiedRun whatever the run holds (most runs
// hold fewer; the next run's copy overwrites the surplus).
constexpr std::uint32_t kCopiedSlots = 4;
constexpr std::uint32_t kCopiedRun = 16;

// Copies kCopiedSlots slots from `from` to `to`.
inline void copySlotGroup(std::uint32_t *to, const std::uint32_t *from) {
  static_assert(kCopiedSlots * sizeof(std::uint32_t) == sizeof(__m128i),
                "a group of slots is one 16-byte copy");
  _mm_storeu_si128(reinterpret_cast<__m128i *>(to),
                   _mm_loadu_si128(reinterpret_cast<const __m128i *>(from)));
}

// Copies slots[first] .. slots[last - 1] to `to`, writing up to kCopiedRun
// slots past them and never reading past the `count` slots there are.
// Returns last - first.
inline std::uint32_t copySlots(std::uint32_t *to, const std::uint32_t *slots,
                               std::uint32_t first, std::uint32_t last,
                               std::uint32_t count) {
  const std::uint32_t held = last - first;
  const std::uint32_t room = count - first;  // at least held
  std::uint32_t k = 0;
  if (room >= kCopiedRun) {
    for (; k < kCopiedRun; k += kCopiedSlots) {
      copySlotGroup(to + k, slots + first + k);
    }
  }
  for (; k < held && room - k >= kCopiedSlots; k += kCopiedSlots) {
    copySlotGroup(to + k, slots + first + k);
  }
  for (; k < held; ++k) to[k] = slots[first + k];
  return held;
}

// The flat grid's answer for finite q, when it can vouch for it. The 2 x 2
// cells nearest to q are measured first over the records' span, the 3 x 3
// cells around q's own beyond it (a row of them is one run of the slot
// lists; the rows' runs are measured as one list). Every record
// outside the block lies beyond one of its faces along u or v, so it differs
// from q by at least that face's gap along that axis and by at least q's gap to
// the records' span along the other, and by at least q's gap to the slab along
// w. All are measured between computed coordinates: each is first shrunk by the
// slack of q's and of the records' (with a unit in the last place of the gap to
// spare), and their squared sum by the frame's stretch and the rounding
// of a squared distance; the best record is taken only when it lies
// strictly nearer than that. Failing that, the block is widened (along
// the slab's edge when q lies beyond it) and only its new cells
// measured, those of a row lying beyond the best record before the
// widening skipped.
// True with *best decided; false when the tree must tell.
bool searchFlat(const NearestIndex &index, const double *q, Best *best) {
  const FlatGrid &g = index.flat;
  double f[3];
  const double querySlack = flatCoordinates(g, q, f);
  if (!(querySlack < kInfinityValue)) return false;
  const double slack = (querySlack + g.recordSlack) * (1.0 + 0x1p-50);
  auto shrunk = [slack](double gap) {
    return std::max(gap * (1.0 - 0x1p-50) - slack, 0.0);
  };
  std::uint32_t cell[2];
  double span[2];
  for (int a = 0; a < 2; ++a) {
    cell[a] = flatCell(g, a, f[a]);
    span[a] = shrunk(axisGap(g.lo[a], g.hi[a], f[a]));
  }
  const double across = shrunk(axisGap(g.wLo, g.wHi, f[2]));
  const double acrossSquared = across * across;
  // The block measured so far: cells [low[a], high[a]) along each axis.
  std::uint32_t low[2] = {0, 0}, high[2] = {0, 0};
  std::uint32_t measured = 0;
  std::uint32_t reach = 1;  // cells on each side of q's own
  // Over the records' span q's nearest record mostly lies in the 2 x 2
  // cells nearest to it, measured first; the 3 x 3 block around its own
  // cell follows only when they cannot vouch, where measuring it first
  // took 36 records a query over the plane for the 16 that mostly serve
  // (bench: plane, plane_far: 0.82 and 0.88 of their instructions).
  bool pairBlock = !(span[0] > 0.0) && !(span[1] > 0.0);
  const std::uint32_t slotCount = g.start[g.side[0] * g.side[1]];
  // The slots of a widening's new cells, measured together: room for the
  // most a search measures and a copy's surplus.
  alignas(16) std::uint32_t list[kMaxFlatRecords + kCopiedRun];
  std::uint32_t listed = 0;
  for (int widening = 0;;) {
    std::uint32_t from[2], to[2];
    for (int a = 0; a < 2; ++a) {
      if (pairBlock) {
        from[a] = flatPairLow(g, a, f[a], cell[a]);
        to[a] = std::min(g.side[a], from[a] + 2);
        continue;
      }
      // Beyond the records' span along one axis only, a block wider along
      // it only adds cells farther in: it is widened along the edge alone
      // (beyond a corner, along both).
      const bool edge = span[a] > 0.0 && !(span[1 - a] > 0.0);
      const std::uint32_t r = widening > 0 && edge ? 1 : reach;
      from[a] = cell[a] > r ? cell[a] - r : 0;
      to[a] = std::min(g.side[a], cell[a] + r + 1);
    }
    // Rows beyond the best record so far are skipped once a block has
    // been measured.
    const bool widened = high[0] > low[0];
    for (std::uint32_t j = from[1]; j < to[1]; ++j) {
      if (widened) {
        const double gap =
            shrunk(axisGap(g.faces[1][j], g.faces[1][j + 1], f[1]));
        if (best->squared < (gap * gap + acrossSquared) * g.shrink) continue;
      }
      // The row's cells not yet measured: one run, or two around the
      // block before.
      const bool inside = j >= low[1] && j < high[1];
      const std::uint32_t row = j * g.side[0];
      const std::uint32_t runs[2][2] = {{from[0], inside ? low[0] : to[0]},
                                        {inside ? high[0] : to[0], to[0]}};
      for (const auto &run : runs) {
        if (run[0] >= run[1]) continue;
        const std::uint32_t first = g.start[row + run[0]];
        const std::uint32_t last = g.start[row + run[1]];
        measured += last - first;
        if (measured > (widening == 0 ? kMaxBlockRecords : kMaxFlatRecords)) {
          return false;
        }
        listed += copySlots(list + listed, g.slots, first, last, slotCount);
      }
    }
    measureSlots(
        index, q, listed, [&list](std::uint32_t k) { return list[k]; }, best);
    listed = 0;
    for (int a = 0; a < 2; ++a) {
      low[a] = from[a];
      high[a] = to[a];
    }
    double along[2];
    for (int a = 0; a < 2; ++a) {
      double margin = kInfinityValue;
      if (low[a] > 0) margin = f[a] - g.faces[a][low[a]];
      if (high[a] < g.side[a]) {
        margin = std::min(margin, g.faces[a][high[a]] - f[a]);
      }
      along[a] = shrunk(margin);
    }
    const double beyond = (std::min(along[0] * along[0] + span[1] * span[1],
                                    along[1] * along[1] + span[0] * span[0]) +
                           acrossSquared) *
                          g.shrink;
    // Where the squares are subnormal their rounding is no longer
    // relative.
    if (!(beyond >= 0x1p-900)) return false;
    if (vouched(index, *best, beyond)) return true;
    if (pairBlock) {
      pairBlock = false;
      continue;
    }
    if (widening == kFlatWidenings) return false;
    ++widening;
    reach = 2 * reach + 1;
  }
}

// Rings of columns a face's search measures around the query's own before
// the tree takes over, 7 x 7 columns: a query 10 to 11 units beyond its
// background's face is vouched for once the first ring is measured (85 %
// of them) or the second (14 %) (bench: far_queries).
constexpr std::uint32_t kFaceRings = 3;

// A bound summed in squaredDistance's order, (x² + y²) + z², of squared
// gaps along x, y and z.
inline double sumSquares(const double square[3]) {
  return (square[0] + square[1]) + square[2];
}

// Measures a face's column for q: its kept records nearest to the face
// first, down to the first whose gap across the face alone puts it beyond
// the best so far. A record's bound is (gap² + partner) + rest, gap its
// difference from q across the face and partner and rest the squared
// lateral gaps picked as Gaps::boundWith picks them, which is
// squaredDistance's order. False when the column's records not kept could
// still hold one as near.
inline bool measureColumn(const NearestIndex &index, const FaceColumn &column,
                          int axis, bool above, const double *q, double partner,
                          double rest, Best *best) {
  for (std::uint32_t k = 0; k < column.held; ++k) {
    const double x = column.coordinate[k];
    // |q - x|, exactly as squaredDistance's difference rounds.
    const double gap = above ? q[axis] - x : x - q[axis];
    if (!((gap * gap + partner) + rest <= best->squared)) return true;
    offer(index, q, column.slot[k], best);
  }
  const double gap = above ? q[axis] - column.rest : column.rest - q[axis];
  return !((gap * gap + partner) + rest <= best->squared);
}

// The answer for finite q beyond face f of the records' bounds and within
// them along the other axes, from the face's grid, when it can vouch for
// it. Ring r is every column r columns from q's own along one lateral axis
// and at most r along the other. Every column beyond the rings measured
// lies beyond their face along u or v: its records differ from q by at
// least that face's gap there, and every record by at least q's gap to the
// bounds across the face. The gaps are differences of q with coordinates
// every such record lies beyond, so each is at most the record's own
// difference, rounded; the bound is summed as squaredDistance sums.
// True with *best decided; false when the tree must tell.
bool searchFace(const NearestIndex &index, int f, const double *q, Best *best) {
  const FaceGrids &g = index.faces;
  const FaceColumn *columns = g.columns[f];
  const int axis = f / 2;
  const bool above = (f & 1) != 0;
  const int u = lateralU(axis), v = lateralV(axis);
  const std::uint32_t sideU = g.side[u], sideV = g.side[v];
  const std::uint32_t cu = faceColumn(g, u, q[u]);
  const std::uint32_t cv = faceColumn(g, v, q[v]);
  const double across =
      above ? q[axis] - index.hi[axis] : index.lo[axis] - q[axis];
  for (std::uint32_t r = 0;; ++r) {
    if (r > 0) {
      // The faces of the block of rings before r.
      double square[2][3];
      for (int side = 0; side < 2; ++side) {
        const int lateral = side == 0 ? u : v;
        const std::uint32_t c = side == 0 ? cu : cv;
        const std::uint32_t count = side == 0 ? sideU : sideV;
        double margin = kInfinityValue;
        if (c >= r) margin = q[lateral] - g.faces[lateral][c - r + 1];
        if (c + r < count) {
          margin = std::min(margin, g.faces[lateral][c + r] - q[lateral]);
        }
        square[side][axis] = across * across;
        square[side][lateral] = margin * margin;
        square[side][side == 0 ? v : u] = 0.0;
      }
      // With every column measured the margins are infinite.
      const double beyond =
          std::min(sumSquares(square[0]), sumSquares(square[1]));
      if (vouched(index, *best, beyond)) return true;
      if (r > kFaceRings) return false;
    }
    // Measures column (i, j), which lies in ring r.
    auto measure = [&](std::uint32_t i, std::uint32_t j) {
      const double gapU = axisGap(g.faces[u][i], g.faces[u][i + 1], q[u]);
      const double gapV = axisGap(g.faces[v][j], g.faces[v][j + 1], q[v]);
      // Across x or y the partner is the square of the other of the two
      // and the rest z's; across z the partner is 0 and the rest the
      // lateral pair's sum (u is x, v is y).
      const double squareU = gapU * gapU, squareV = gapV * gapV;
      const double partner = axis == 2 ? 0.0 : squareU;
      const double rest = axis == 2 ? squareU + squareV : squareV;
      return measureColumn(index, columns[i + j * sideU], axis, above, q,
                           partner, rest, best);
    };
    const std::uint32_t fromU = cu >= r ? cu - r : 0;
    const std::uint32_t toU = std::min(sideU - 1, cu + r);
    const std::uint32_t fromV = cv >= r ? cv - r : 0;
    const std::uint32_t toV = std::min(sideV - 1, cv + r);
    for (std::uint32_t j = fromV; j <= toV; ++j) {
      // The ring's first and last rows whole, of the rows between only
      // their two ends.
      if (j + r == cv || j == cv + r) {
        for (std::uint32_t i = fromU; i <= toU; ++i) {
          if (!measure(i, j)) return false;
        }
      } else if ((cu >= r && !measure(cu - r, j)) ||
                 (cu + r < sideU && !measure(cu + r, j))) {
        return false;
      }
    }
    if (best->slot >= 0 && best->squared <= kCoincidentSquared) return true;
  }
}

// searchFace's answer for finite q outside the records' bounds, when it
// lies beyond one face whose grid is built; `hint` is measured first. Out
// of line: inlined, it cost the grids' queries inside the bounds a
// hundredth more instructions (bench: blobs, diagonal).
[[gnu::noinline]] bool searchBeyond(const NearestIndex &index, const double *q,
                                    std::int32_t hint, Best *best) {
  const int face = faceBeyond(index, q);
  if (face < 0 || index.faces.columns[face] == nullptr) return false;
  if (hint >= 0 && static_cast<std::uint32_t>(hint) < index.indexed) {
    offer(index, q, static_cast<std::uint32_t>(hint), best);
  }
  return searchFace(index, face, q, best);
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
    // The 2 x 2 x 2 block nearest to q decides most queries, the ring
    // around it nearly all the rest (a wider block for every query costs
    // more than the tree: bench: cube, plane).
    const CurveGrid &grid = index.grid;
    decided = grid.occupied == nullptr
                  ? searchGrid(index, DenseCells{grid.start}, q, &best)
                  : searchSparse(index, q, &best);
    if (best.slot >= 0 && best.squared <= kCoincidentSquared) decided = true;
  } else if (index.flat.side[0] > 0) {
    decided = searchFlat(index, q, &best);
    if (best.slot >= 0 && best.squared <= kCoincidentSquared) decided = true;
  } else if (index.faces.built && !insideBounds(index, q)) {
    decided = searchBeyond(index, q, *hint, &best);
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
