// The index behind the conform's nearest search, shared by the three files
// that build it (nearest_build.cpp), search it (nearest_search.cpp) and
// run the queries through it (nearest.cpp).
//
// The background's finite records are ordered along a space-filling curve
// (Morton order, but where a grid serves, a run of a few records whose
// keys agree down to its cells keeps any order among them) and the order
// is read as a binary tree: a node splits its records where the highest
// bit of their curve keys changes, which is a plane across one axis. A
// cell that still holds more than a leaf's records with a single key is
// ordered anew along a curve over its own bounds, so density never decides
// the cost; a cell whose records all sit at one position keeps only the
// first delivered of them in reach.
//
// The planes a search measures are the records' own coordinates (the
// largest below the plane, the smallest above it), never a computed face;
// the children's outer ends are those coordinates rounded outward to
// floats. A record beyond a plane then lies at least as far from a query
// as the plane does, to the last bit, because the subtraction, the
// squares and the sums of the squared distance all round monotonically:
// pruning never loses a record that the literal rule would take, for any
// finite coordinates, and needs no slack.
//
// Most queries never reach the tree: a grid whose cells are runs of the
// curve's leading bits decides them from the 2 x 2 x 2 cells nearest to
// them. Its faces are not computed positions either, but the least
// coordinates at which the cell function itself changes, so a record
// beyond a face differs from the query by at least the face's gap, and
// the grid answers only when its best record lies nearer than every face
// with cells beyond it. Crowded cells and every query the grid cannot
// vouch for go to the tree. An evenly spread cloud too many to a cell at
// the planned level takes the next one, its frame stretched about the
// records' centre to about four records a cell. A flat background that
// crowds the grid gets one in its own frame instead (`FlatGrid`), whose
// computed coordinates are allowed for by a bound on their rounding; over
// any other surface the grid is kept sparse and finer (only its occupied
// cells), so that its blocks hold about as many records as a uniform
// cloud's.
//
// A query beyond one face of the records' bounds meets the tree's boxes
// along the whole face: once enough queries have come beyond a face, it
// gets a grid of columns across it that keeps, per column, the records
// nearest to the face (`FaceGrids`).
//
// What the tree does not hold is decided without it: records with an
// infinite or NaN coordinate, and records at an overflowing (infinite)
// squared distance, only matter when every distance is infinite, and then
// the first such record in delivery order wins (`classSlot`).
#ifndef QUORLINE_CONFORM_NEAREST_INDEX_H
#define QUORLINE_CONFORM_NEAREST_INDEX_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

// Every x86-64 processor has SSE2, and both builds target x86-64.
#if !defined(__SSE2__)
#error "the conform's index is written for SSE2"
#endif
#include <emmintrin.h>

#include "conform/nearest.h"

// GCC and Clang on x86-64 compile a function for an instruction the
// baseline lacks, and ask the processor whether it has it.
#if defined(__GNUC__) && defined(__x86_64__)
#define QL_BIT_COUNT_TARGET 1
#else
#define QL_BIT_COUNT_TARGET 0
#endif

namespace ql {

// Records per leaf: a leaf is scanned whole. Thirty-two leave the tree two
// levels shallower than eight did: a walk visits fewer nodes and measures
// more records, which costs less (bench: every family, the tilted plane
// 0.86 of its time with eight, the cluster 0.92, the cube 0.95), and the
// nodes, about one per twenty records, fill a third of their room.
constexpr std::uint32_t kLeafRecords = 32;

// Bytes of search memory allowed per background record.
constexpr std::size_t kBytesPerRecord = 16;

// Kinds of record positions by what each axis holds (finite, +inf or
// -inf: three to the power three); NaN positions are never a candidate.
constexpr int kPositionKinds = 27;
constexpr std::int32_t kNoRecord = -1;
constexpr double kInfinityValue = std::numeric_limits<double>::infinity();

// The tree is never deeper than this: a range that would split deeper
// (only records spread over hundreds of binades do that) stays a leaf. It
// bounds the search's stack; a million records of any family in the bench
// take fewer than 60 levels.
constexpr int kMaxDepth = 120;

// What a child of a node is: another node, a leaf of records, or a leaf
// whose records all sit at one position (only its first slot counts).
enum ChildKind : std::uint32_t {
  kNodeChild = 0,
  kLeafChild = 1,
  kPointChild = 2
};

// A node splits slots [begin, end) (known from its parent) into a lower
// child [begin, split) and an upper child [split, end) across `axis`.
// The children's outer ends along the axis are kept too, as floats
// rounded outward (true bounds in half the room): without them a query
// beyond every record along an axis measures every record near that side
// (bench: far_queries, four times as long). The planes between the
// children stay exact doubles.
struct KdNode {
  double lowerMax;  // no record of the lower child lies above it
  double upperMin;  // no record of the upper child lies below it
  std::uint32_t split;
  std::uint32_t upper;  // the upper child's node, when it is one
  // The axis, then the two children's kinds (lower at bit 2, upper at
  // bit 4). A lower child that is a node is the next node.
  std::uint32_t info;
  float lowerMin;  // no record of the lower child lies below it
  float upperMax;  // no record of the upper child lies above it
  std::uint32_t unused;
};

// The largest float at or below v, and the smallest at or above it (an
// infinity beyond the floats' range); v is finite.
inline float floatAtOrBelow(double v) {
  constexpr double kFloatMax = std::numeric_limits<float>::max();
  if (v > kFloatMax) return std::numeric_limits<float>::max();
  if (v < -kFloatMax) return -std::numeric_limits<float>::infinity();
  float f = static_cast<float>(v);
  if (static_cast<double>(f) > v) {
    f = std::nextafter(f, -std::numeric_limits<float>::infinity());
  }
  return f;
}

inline float floatAtOrAbove(double v) { return -floatAtOrBelow(-v); }

inline std::uint32_t nodeAxis(std::uint32_t info) { return info & 3u; }
inline std::uint32_t lowerKind(std::uint32_t info) { return (info >> 2) & 3u; }
inline std::uint32_t upperKind(std::uint32_t info) { return (info >> 4) & 3u; }

// Where each part lives in the search's one block of memory, worked out
// once (planNearest) for building and searching alike.
struct NearestLayout {
  std::size_t records;  // background records, all of them
  // uint32 per record: the delivery index of the record now in each slot.
  std::size_t orderOffset;
  std::size_t gridOffset;  // the grid's cell starts
  int gridLevel;
  std::size_t nodeOffset;  // KdNode per node, `nodeRoom` of them
  std::size_t nodeRoom;
  // uint32 per record while the index is built, at the block's end: its
  // curve key.
  std::size_t keyOffset;
  // Once built, the nodes' room left and the keys' room hold a sparse
  // grid, if there is one, and then a chunk of queries in curve order: a
  // QueryItem per query, then an int32 decision per query. Over a
  // background that spreads evenly over the query cells
  // (NearestIndex::bucketed) the same room holds instead a count per
  // query cell, a uint32 place per query, then the chunk's queries in
  // query cell order (each its index in the chunk, which its decision
  // later overwrites): 8 bytes a query, where its copied position took 28
  // and left the room for two sevenths as many (bench: cube, sphere: a
  // chunk's queries meet every record once, and fewer chunks let the
  // records of a query cell stay in the cache for all of its queries).
  std::size_t queryOffset;
  std::size_t decisionOffset;
  std::size_t placeOffset;
  std::size_t cellOrderOffset;
  std::size_t chunk;  // queries per chunk; 0: queries run in array order
  // Queries per chunk in curve order: a chunk in query cell order that
  // turns out to need the curve's runs in pieces of this (`chunk` itself
  // when that is the shorter).
  std::size_t sortedChunk;
  bool cellOrdered;   // chunks may go in query cell order
  std::size_t bytes;  // the whole block
};

// The query cells: the curve's cells at 2^kQueryCellBits along each axis.
// Over an evenly spread background a chunk's queries need no finer order
// than these cells, whose records (at most kQueryCellRecords of each)
// stay in the cache while its queries are decided in any order: one pass
// counts the queries per cell and one lists each query in its cell's run,
// where the sort by the fine curve key took 1.2 times as long (bench:
// cube, sphere). Ordering each cell's queries by the cells four times
// finer as well cost more than it saved (bench: cube, 1.04 times as
// long).
constexpr int kQueryCellBits = 4;
constexpr std::uint32_t kQueryCells = 1u << (3 * kQueryCellBits);
constexpr std::uint32_t kQueryCellRecords = 2048;

// A query of a chunk in curve order: its curve key and its place in the
// chunk.
struct QueryItem {
  std::uint64_t key;
  std::uint32_t place;
  std::uint32_t unused;
};

// The curve's frame: every axis measured in one common extent, so that a
// cell is a cube.
struct CurveFrame {
  double lo[3];
  double extent;  // hi - lo of the widest axis, or halves of it
  bool halved;    // a span too wide for a double is measured in halves
  // 1 / extent: a product where a quotient took several times as long
  // (bench: cube, every record and query is keyed).
  double scale;
  // 1, or 2^1023 for an extent too small for its reciprocal (a subnormal
  // one): a difference is multiplied by it first, exactly, so that such
  // records still spread over the cells. With an infinite scale every
  // record above the lowest took the last cell, a refined cell split off
  // one record a round, and the depth cap left a leaf of nearly all of
  // them, measured whole by every query near them (subnormal records:
  // quadratic time).
  double prescale;
};

// Cells of the curve: 2^10 along each axis, 30 bits of key, which keeps
// the keys at 4 bytes a record and most cells of a million records
// apart; a crowded cell is refined instead (bench: cluster, blobs).
constexpr int kAxisBits = 10;

// The cell of v along an axis, of 2^bits: 0 at lo (or below), the last at
// lo + extent (or above), so the lowest and the highest record of the
// widest axis always fall apart. It never falls as v rises. Only the
// order of the records depends on it, never what a search finds.
inline std::uint32_t curveCell(const CurveFrame &f, int axis, double v,
                               int bits = kAxisBits) {
  if (!(f.extent > 0.0)) return 0;
  const double lo = f.lo[axis];
  // Rounded, the products still never fall as v rises.
  const double t =
      (f.halved ? v * 0.5 - lo * 0.5 : v - lo) * f.prescale * f.scale;
  const std::uint32_t last = (1u << bits) - 1u;
  if (!(t > 0.0)) return 0;  // NaN included
  if (t >= 1.0) return last;
  // 2^bits, exactly.
  const double cells = static_cast<double>(std::uint64_t{1} << bits);
  const auto cell = static_cast<std::uint32_t>(t * cells);
  return cell < last ? cell : last;
}

// The cells of p along the three axes, 2^bits of each (bits at most 21):
// curveCell's for every axis, worked out two axes at a time. The
// coordinates are scaled by the same operations in the same order, so
// they round alike, and the clamps pick what curveCell's comparisons do:
// a NaN or a scaled coordinate not above 0 takes cell 0 (the maximum
// with 0 keeps its second operand for a NaN), one at 1 or above the last
// (2^bits times a scaled coordinate below 1 is exact and below 2^bits).
// Every record and query is keyed (bench: cube, where the three scalar
// calls took a third of the key and grid block work).
inline void curveCells(const CurveFrame &f, const double *p, int bits,
                       std::uint32_t out[3]) {
  if (!(f.extent > 0.0)) {
    out[0] = out[1] = out[2] = 0;
    return;
  }
  __m128d xy = _mm_loadu_pd(p);
  __m128d z = _mm_load_sd(p + 2);
  const __m128d loXY = _mm_loadu_pd(f.lo);
  const __m128d loZ = _mm_load_sd(f.lo + 2);
  if (f.halved) {
    const __m128d half = _mm_set1_pd(0.5);
    xy = _mm_sub_pd(_mm_mul_pd(xy, half), _mm_mul_pd(loXY, half));
    z = _mm_sub_sd(_mm_mul_sd(z, half), _mm_mul_sd(loZ, half));
  } else {
    xy = _mm_sub_pd(xy, loXY);
    z = _mm_sub_sd(z, loZ);
  }
  const __m128d prescale = _mm_set1_pd(f.prescale);
  const __m128d scale = _mm_set1_pd(f.scale);
  xy = _mm_mul_pd(_mm_mul_pd(xy, prescale), scale);
  z = _mm_mul_sd(_mm_mul_sd(z, prescale), scale);
  const __m128d zero = _mm_setzero_pd();
  const __m128d cells =
      _mm_set1_pd(static_cast<double>(std::uint64_t{1} << bits));
  const __m128d last =
      _mm_set1_pd(static_cast<double>((std::uint64_t{1} << bits) - 1));
  xy = _mm_min_pd(_mm_mul_pd(_mm_max_pd(xy, zero), cells), last);
  z = _mm_min_sd(_mm_mul_sd(_mm_max_sd(z, zero), cells), last);
  const __m128i cellXY = _mm_cvttpd_epi32(xy);
  out[0] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(cellXY));
  out[1] = static_cast<std::uint32_t>(
      _mm_cvtsi128_si32(_mm_shuffle_epi32(cellXY, 1)));
  out[2] = static_cast<std::uint32_t>(_mm_cvttsd_si32(z));
}

// The ten bits of v spread to every third bit.
constexpr std::uint32_t spreadBits(std::uint32_t v) {
  v = (v | (v << 16)) & 0x030000FFu;
  v = (v | (v << 8)) & 0x0300F00Fu;
  v = (v | (v << 4)) & 0x030C30C3u;
  v = (v | (v << 2)) & 0x09249249u;
  return v;
}

// The bits that spreadBits can set.
constexpr std::uint32_t kSpreadMask = 0x09249249u;

// spreadBits(v + 1) from s = spreadBits(v): the carry runs through the
// gaps set to ones, three operations where spreading again took ten.
inline std::uint32_t spreadNext(std::uint32_t s) {
  return ((s | ~kSpreadMask) + 1u) & kSpreadMask;
}

// spreadBits of every ten-bit value, looked up: a record's key took
// three spreads of ten operations each, and so did a grid block's cells
// (bench: cube, the keys 0.56 of their time, worked out once to four
// times a build).
struct SpreadTable {
  std::uint32_t spread[1u << kAxisBits];
  constexpr SpreadTable() : spread() {
    for (std::uint32_t v = 0; v < (1u << kAxisBits); ++v) {
      spread[v] = spreadBits(v);
    }
  }
};
inline constexpr SpreadTable kSpreadTable{};

// The curve cell at x, y, z, each below 2^kAxisBits: x in bits 0, 3, 6,
// ..., y in 1, 4, ..., z in 2, 5, ..., so that bit b splits along axis
// b % 3. A grid cell's number is the leading bits of its records' keys.
inline std::uint32_t gridCell(std::uint32_t x, std::uint32_t y,
                              std::uint32_t z) {
  return kSpreadTable.spread[x] | (kSpreadTable.spread[y] << 1) |
         (kSpreadTable.spread[z] << 2);
}

// Bits set in v (x86-64 need not have an instruction for it).
inline std::uint32_t bitCount(std::uint64_t v) {
  v = v - ((v >> 1) & 0x5555555555555555ull);
  v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
  v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<std::uint32_t>((v * 0x0101010101010101ull) >> 56);
}

// Whether this processor has an instruction that counts a word's set
// bits (and this build can compile code that uses it).
bool hasBitCountInstruction();

// A grid over the same curve, 2^level cells along each axis: a cell is a
// run of the curve's leading bits, so its records are one run of slots.
// faces[a][i] is the least coordinate whose cell along axis a is i or
// above, found from the cell function itself: every record of cell i lies
// in [faces[a][i], faces[a][i + 1]), exactly.
//
// A dense grid keeps every cell's start. Over a surface most cells are
// empty and the few others crowded at that level, so its grid is sparse
// instead, four times finer along each axis: the cells are grouped 4 x 4
// x 4 (the last six bits of a cell's number), and per group only which of
// its 64 cells hold records is kept, with the starts of those that do.
constexpr int kMaxGridLevel = 10;
// A sparse grid's group of cells: the last six bits of their numbers.
constexpr int kGroupBits = 6;
struct CurveGrid {
  int level;  // 0: no grid
  // Dense: cell c holds slots [start[c], start[c + 1]). Sparse: group g's
  // first occupied cell is the start[g]-th of them all.
  const std::uint32_t *start;
  // Sparse only (null when dense): per group, bit k set when its cell k
  // holds records, and per occupied cell in curve order its first slot
  // (and then one past the last, twice).
  const std::uint64_t *occupied;
  const std::uint32_t *occupiedStart;
  double faces[3][(1 << kMaxGridLevel) + 1];
};

// A flat background's grid. Records that all lie in a thin slab (a flat
// face modelled or scanned at any tilt) crowd a cubic grid's cells or
// leave its blocks too small for queries a few record spacings off them,
// and such a query reaches dozens of the tree's boxes through the corners
// the slab cuts (bench: plane, plane_far). Such a background
// gets a grid in the slab's own frame instead: axes u and v along it and
// w across it, square cells in (u, v) of about four records each. A query
// measures the 3 x 3 cells around its own, widened when that cannot vouch
// (along the slab's edge only, when the query lies beyond one edge);
// every other record differs from it by at least the block's margin
// along u (and its gap to the records' span along v) or along v (and its
// gap along u), and by at least its gap to the slab along w. Frame
// coordinates are computed, not exact, so before a margin is compared
// with a squared distance it is shrunk by a bound on every coordinate's
// rounding, and the sum by the frame's largest stretch and the distance's
// own rounding.
struct FlatGrid {
  std::uint32_t side[2];  // cells along u and v; side[0] == 0: no grid
  double centre[3];
  double axis[3][3];  // u, v, w: each of about unit length
  double lo[2];       // the records' least computed u and v
  double hi[2];       // and their greatest
  double scale[2];    // cells per unit of u and v
  double wLo, wHi;    // the records' computed w
  // At least |computed - exact| for every record's u, v and w.
  double recordSlack;
  // At most 1 / the largest factor by which the frame stretches any
  // vector, less the rounding of a squared distance and of the bound.
  double shrink;
  // faces[a][i]: the least coordinate whose cell along a is i or above
  // (side[a] + 1 of them); cell (i, j) is i + j * side[0] and holds
  // slots[start[c]] .. slots[start[c + 1] - 1].
  const double *faces[2];
  const std::uint32_t *start;
  const std::uint32_t *slots;
};

// Points and records farther than this from the flat grid's centre (the
// sum of the coordinates' distances) are never placed in it: every square
// and sum of the bound then stays finite.
constexpr double kFlatReach = 0x1p500;

// A position's coordinates in the flat grid's frame, as computed, and a
// bound on how far each lies from the exact product of the frame with the
// position's offset from the centre: the rounding of the offset and of the
// sums of products (at most 4 units in the last place of the offsets'
// absolute sum, taken twice), and the products' own underflow. Infinite or
// NaN when the position lies beyond kFlatReach.
inline double flatCoordinates(const FlatGrid &g, const double *p,
                              double out[3]) {
  const double d0 = p[0] - g.centre[0];
  const double d1 = p[1] - g.centre[1];
  const double d2 = p[2] - g.centre[2];
  for (int r = 0; r < 3; ++r) {
    out[r] = (g.axis[r][0] * d0 + g.axis[r][1] * d1) + g.axis[r][2] * d2;
  }
  const double sum = (std::fabs(d0) + std::fabs(d1)) + std::fabs(d2);
  if (!(sum <= kFlatReach)) return kInfinityValue;
  return sum * 0x1p-50 + 0x1p-1070;
}

// The cell along a (0 or 1) of computed coordinate x: never falls as x
// rises.
inline std::uint32_t flatCell(const FlatGrid &g, int a, double x) {
  const double t = (x - g.lo[a]) * g.scale[a];
  if (!(t > 0.0)) return 0;
  const std::uint32_t last = g.side[a] - 1;
  if (t >= static_cast<double>(last)) return last;
  return static_cast<std::uint32_t>(t);
}

// The first of the two cells along an axis of `side` cells (at least 2)
// nearest to a point in `cell`, `lowerHalf` (0 or 1) telling the half of
// it the point lies in: one cell back in the lower half, but never below
// the first, and never beyond the last pair. Worked out without a jump:
// which half it is is a coin toss, and the jumps were mispredicted about
// one and a half times a grid query (bench: cube, sphere).
inline std::uint32_t pairStart(std::uint32_t cell, std::uint32_t lowerHalf,
                               std::uint32_t side) {
  const std::uint32_t first =
      cell - (lowerHalf & static_cast<std::uint32_t>(cell != 0));
  return std::min(first, side - 2);
}

// The first of the two flat grid cells along a (0 or 1) nearest to
// computed coordinate x, whose cell is `cell`.
inline std::uint32_t flatPairLow(const FlatGrid &g, int a, double x,
                                 std::uint32_t cell) {
  if (g.side[a] < 2) return 0;
  const double t = (x - g.lo[a]) * g.scale[a];
  return pairStart(cell, t < static_cast<double>(cell) + 0.5 ? 1u : 0u,
                   g.side[a]);
}

// Queries beyond one face of the records' bounds, and within them along
// the other two axes (a scan's far side, a part modelled apart from its
// background): the tree's walk toward them passes through the boxes along
// the whole face, about forty nodes a query (bench: far_queries, twice the
// cube's time). Such a query's nearest records lie close to the face, so
// the face gets a grid of columns across it once enough queries have come
// beyond it: per column the records nearest to the face, in that order,
// and how near the next of its records comes. A query measures the
// columns around its own, ring by ring, each only down to where its next
// record lies beyond the best so far; every record of a column beyond a
// ring lies beyond that ring's face across one lateral axis, and every
// record lies at least the query's gap from the bounds across the face.
// A column whose kept records run out while the next could still be
// nearer, or a search that needs more rings, leaves the query to the tree.
// So does every face most of whose columns hold more records at their
// last kept coordinate than they keep (a box's flat side, a lattice), and
// every face of a flat background (the flat grid's queries, beyond its
// bounds too).
//
// Columns along each lateral axis, at most: 2^kFaceLevel, fewer over a
// small background (a column per 384 records at most: nearest_build.cpp).
// Sixteen serve a million records: with eight a column's four records
// reached too shallow for its neighbours' queries (bench: far_queries,
// 1.5 times as long), with thirty-two a query needed more rings than it
// measures (1.4 times).
constexpr int kFaceLevel = 4;
constexpr std::uint32_t kFaceSide = 1u << kFaceLevel;
// Records kept per column nearest to the face: four keep a column in one
// cache line; eight were no quicker (bench: far_queries).
constexpr std::uint32_t kFaceKept = 4;
// Faces: 2a lies below axis a, 2a + 1 above it.
constexpr int kFaces = 6;

// A face's column: its records nearest to the face, nearest first.
struct FaceColumn {
  double coordinate[kFaceKept];  // along the face's axis
  std::uint32_t slot[kFaceKept];
  std::uint32_t held;
  std::uint32_t unused;
  // The coordinate of the column's nearest record not kept (along the
  // face's axis), or an infinity beyond the face's far side: none.
  double rest;
};
static_assert(sizeof(FaceColumn) == 64, "a face's column is one cache line");

// The columns along each axis, when it runs across a face: cell i of axis
// a holds the coordinates in [faces[a][i], faces[a][i + 1]), exactly (the
// least coordinates at which the column function reaches i).
struct FaceGrids {
  std::uint32_t side[3];  // 1 to kFaceSide
  double lo[3];
  double scale[3];  // columns per unit
  double faces[3][kFaceSide + 1];
  // A face's columns, u + v * side[u] with u the lower of its lateral
  // axes; null until built.
  FaceColumn *columns[kFaces];
  FaceColumn *room;             // kFaces faces' columns; null: no face grids
  std::uint32_t stride;         // columns of room per face
  bool built;                   // some face's grid is
  std::uint32_t asked[kFaces];  // queries beyond each face so far
  bool tried[kFaces];           // built, or refused (see buildFace)
};

// The column along axis a of coordinate v: never falls as v rises.
inline std::uint32_t faceColumn(const FaceGrids &g, int a, double v) {
  const std::uint32_t last = g.side[a] - 1;
  const double t = (v - g.lo[a]) * g.scale[a];
  if (!(t > 0.0)) return 0;
  if (t >= static_cast<double>(last)) return last;
  return static_cast<std::uint32_t>(t);
}

// A face's lateral axes, lower first.
inline int lateralU(int axis) { return axis == 0 ? 1 : 0; }
inline int lateralV(int axis) { return axis == 2 ? 1 : 2; }

struct NearestIndex {
  ConformPoint *records;  // slots [0, indexed) are the tree's
  const std::uint32_t *order;
  const KdNode *nodes;
  CurveGrid grid;
  FlatGrid flat;  // only where the curve's grid is off
  FaceGrids faces;
  std::uint32_t indexed;
  std::uint32_t rootKind;  // a ChildKind; a node root is nodes[0]
  // No query cell holds more than kQueryCellRecords records: chunks of
  // queries are ordered by query cell only.
  bool bucketed;
  // The processor counts a word's set bits in one instruction: the sparse
  // grid's search then takes it (hasBitCountInstruction).
  bool countsBits;
  CurveFrame frame;     // queries are keyed by the same cells as records
  double lo[3], hi[3];  // the finite records' bounds: the root's cell
  // Per position kind, the slot of its first record in delivery order, or
  // kNoRecord; kind 0 is every finite position.
  std::int32_t classSlot[kPositionKinds];
  std::uint32_t classOrder[kPositionKinds];
  double radiusSquared;
  // The tree looks no farther than this: the radius (or the coincidence
  // threshold, if larger), and never beyond the largest finite distance.
  double limit;
};

// The block's layout for `records` background records: what building
// needs. The queries' part is planned once the tree is built.
NearestLayout planNearest(std::size_t records);

// Builds the index in `block` (plan->bytes long), reordering the records,
// and plans the chunks of `queries` foreground records in what the tree
// left free. `radius` is not NaN: the search starts from the squared
// radius as its best so far, and the grid's scan takes a record whose
// distance is not above that, which nothing is above NaN.
void buildNearest(NearestIndex *index, ConformPoint *records,
                  std::uint32_t count, double radius, std::size_t queries,
                  NearestLayout *plan, unsigned char *block);

// The curve key of a position in the index's frame (clamped to it).
std::uint64_t curveKey(const NearestIndex &index, const double *p);

// Whether q lies within [lo, hi] (NaN never does).
inline bool within(const double lo[3], const double hi[3], const double *q) {
  return q[0] >= lo[0] && q[0] <= hi[0] && q[1] >= lo[1] && q[1] <= hi[1] &&
         q[2] >= lo[2] && q[2] <= hi[2];
}

// Whether q lies within the finite records' bounds.
inline bool insideBounds(const NearestIndex &index, const double *q) {
  return within(index.lo, index.hi, q);
}

// The face beyond which finite q lies, when it lies beyond exactly one
// face of the records' bounds; -1 otherwise.
inline int faceBeyond(const NearestIndex &index, const double *q) {
  int face = -1;
  for (int a = 0; a < 3; ++a) {
    const bool below = q[a] < index.lo[a];
    const bool above = q[a] > index.hi[a];
    if (!below && !above) continue;
    if (face >= 0) return -1;
    face = 2 * a + (above ? 1 : 0);
  }
  return face;
}

// Counts `asked[f]` more queries beyond each face f, and builds the grid
// of every face beyond which enough have come.
void askFaces(NearestIndex *index, const std::uint32_t asked[kFaces]);

// The query cell of a position in the index's frame (clamped to it).
inline std::uint32_t queryCell(const NearestIndex &index, const double *p) {
  std::uint32_t cell[3];
  curveCells(index.frame, p, kQueryCellBits, cell);
  return gridCell(cell[0], cell[1], cell[2]);
}

// Over a flat grid, the key of a position along a curve over the grid's
// (u, v) plane instead: its queries off the plane then come in the order
// of the cells they measure.
std::uint64_t flatKey(const NearestIndex &index, const double *p);

// Sorts items by key, in place.
void sortQueries(QueryItem *items, std::uint32_t count);

// The slot of the record that the query at `q` moves onto, or kNoRecord.
// `*hint` is a slot to measure first (kNoRecord for none), and becomes the
// nearest slot found: any record serves, a near one saves work; it never
// changes the answer.
std::int32_t decideNearest(const NearestIndex &index, const double *q,
                           std::int32_t *hint);

// Asks for the cache line holding `at`.
inline void prefetchLine(const void *at) {
#if defined(__GNUC__)
  __builtin_prefetch(at);
#else
  (void)at;
#endif
}

inline bool isFinitePosition(const double *v) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// The kind of a position: per axis finite (0), +inf (1) or -inf (2), as a
// number in base three with x lowest; -1 with a NaN.
inline int positionKind(const double *v) {
  int kind = 0;
  for (int a = 2; a >= 0; --a) {
    if (v[a] != v[a]) return -1;
    const int state = v[a] == kInfinityValue    ? 1
                      : v[a] == -kInfinityValue ? 2
                                                : 0;
    kind = kind * 3 + state;
  }
  return kind;
}

}  // namespace ql

#endif
