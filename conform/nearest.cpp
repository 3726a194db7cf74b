// A uniform grid over the background records, its cell size taken from the
// point density (a few records per cell) so that it stays fast at any
// radius. The records are sorted by cell in place, so a cell's records sit
// side by side. A query first scans a small block of cells near it: the
// 2 x 2 x 2 cells nearest to it, or on the finer grid of records that lie
// on a surface the 3 x 3 x 3 cells around its own. When a record outside
// the block could still be nearer, it searches ring by ring around its
// cell until no farther cell can hold a nearer record, pruning every cell
// whose box lies farther than the best record found so far.
//
// The cells are numbered row by row (a row runs along x), and the rows are
// grouped in tiles of a few rows along y and z, a tile's cells numbered
// together: a tile's records then lie side by side too and fit in the
// processor's cache. Queries run row by row in cell order, so tile by tile
// (the foreground's positions copied into row order), and neighbouring
// queries find their records in the cache; their decisions are stored and
// handed out in foreground order.
#include "conform/nearest.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <utility>

#include "host/services.h"

#if defined(__SSE2__) || defined(_M_X64) || \
    (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define QL_NEAREST_SSE2 1
#else
#define QL_NEAREST_SSE2 0
#endif

namespace ql {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Records per cell of a grid sized by the records' bounds; its queries
// search the 2 x 2 x 2 cells nearest to them.
constexpr double kRecordsPerCell = 4.0;
// Room for the grid's own arrays within the memory allowed.
constexpr double kMaxCellsPerRecord = 0.75;

// Records lying on a surface leave most cells of a grid sized by their
// bounds empty and crowd the rest. When fewer than one cell in
// kSparseCells holds any record, the cells are made smaller, as far as the
// memory allowed leaves room for, down to kMaxRefinedCellsPerRecord per
// record.
constexpr double kSparseCells = 4.0;
// Records per occupied cell of the finer grid; its queries search the
// 3 x 3 x 3 cells around their own, a surface crossing only some of them.
constexpr double kSurfaceRecordsPerCell = 2.0;
constexpr double kMaxRefinedCellsPerRecord = 1.5;

// The grid's occupied cells are counted on every this-many-th record.
constexpr std::int32_t kOccupancyStride = 8;

// Up to this many records the whole index stays in the cache whatever the
// query order: queries then run in foreground order, with no buffers.
constexpr std::int32_t kOrderedQueriesFrom = 8192;

// Cells per tile at most (their records, two to four times as many, take
// 128 to 256 KB); a tile spans 2^k rows along y and along z. Rows are
// added along an axis to fill its last tile only while that adds at most
// an eighth to the axis.
constexpr double kTileCells = 2048;
constexpr int kMaxTileShift = 10;
constexpr double kMaxTilePadding = 1.125;

// Radix digits of the in-place cell sort: 512 buckets keep every bucket's
// write position cached and each level's counters small on the stack, and
// the cells of a million records take two levels.
constexpr int kDigitBits = 9;
constexpr std::uint32_t kDigitCount = 1u << kDigitBits;
constexpr std::uint32_t kInsertionSortUpTo = 24;

// A grid axis never holds more cells than this.
constexpr double kMaxAxisCells = 1 << 21;

// Bytes of search memory allowed per background record.
constexpr std::size_t kBytesPerRecord = 16;

// Queries per chunk at most: every chunk's queries sweep the whole grid
// once, so fewer and longer chunks cost less. A chunk is otherwise as long
// as the memory allowed leaves room for.
constexpr std::size_t kMaxChunk = std::size_t{1} << 20;

// 4-byte words of a query's copied position.
constexpr std::size_t kQueryWords = 3 * sizeof(double) / sizeof(std::uint32_t);

// On a grid sized by the records' bounds each row's queries are bucketed
// by stretches of about this many cells along x, at most kMaxRowStretches
// to a row, so that the queries of a stretch share most of their cells.
// (On the finer grid of a surface a row's queries lie where the surface
// crosses the row: together already.)
constexpr std::uint32_t kStretchCells = 4;
constexpr std::uint32_t kMaxRowStretches = 16;

// Moves between asking for a move's background record and handing it out.
constexpr std::uint32_t kMovesAhead = 16;

// A record may straddle two cache lines: both are asked for.
inline void prefetchRecord(const ConformPoint *record) {
#if defined(__GNUC__)
  const char *bytes = reinterpret_cast<const char *>(record);
  __builtin_prefetch(bytes);
  __builtin_prefetch(bytes + sizeof(ConformPoint) - 1);
#else
  (void)record;
#endif
}

bool isFinitePosition(const double *v) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

bool isFinitePoint(const ConformPoint &p) {
  return isFinitePosition(p.position);
}


struct Grid {
  double lo[3];
  double cellSize;
  double inverse;  // cells per unit length
  // How far rounding may put a record outside its cell's box: cell boxes
  // are widened by it before any pruning, so rounding never hides a record.
  double slack;
  bool open[3];  // an axis too wide to measure: no pruning along it
  std::int32_t dims[3];
  // Tiles of 2^tileShift[0] rows along y by 2^tileShift[1] rows along z;
  // dims[1] and dims[2] are whole numbers of tiles.
  int tileShift[2];
  std::uint32_t tileRows;  // rows per tile
  std::uint32_t tilesY;    // tiles along y
  std::uint32_t cells;
  std::uint32_t *start;  // cell c holds records [start[c], start[c + 1])
  // rowPartY(y) at rowPartsY[y + 1] and rowPartZ(z) at rowPartsZ[z + 1],
  // from one row below the grid to one above: the block searches look
  // their rows up instead of working them out.
  const std::uint32_t *rowPartsY;
  const std::uint32_t *rowPartsZ;
  const ConformPoint *records;
};

std::int32_t axisCell(const Grid &grid, int axis, double v) {
  const double t = (v - grid.lo[axis]) * grid.inverse;
  if (!(t >= 0.0)) return 0;  // NaN included
  if (t >= static_cast<double>(grid.dims[axis])) return grid.dims[axis] - 1;
  return static_cast<std::int32_t>(t);
}

// A row's number is the sum of a part from its y and a part from its z, so
// that the rows around a cell come from three of each. Unsigned: a row off
// the grid (y or z of -1) wraps, and is never used.
inline std::uint32_t rowPartY(const Grid &grid, std::int32_t y) {
  const auto u = static_cast<std::uint32_t>(y);
  const int shift = grid.tileShift[0];
  return (u >> shift) * grid.tileRows + (u & ((1u << shift) - 1u));
}

inline std::uint32_t rowPartZ(const Grid &grid, std::int32_t z) {
  const auto u = static_cast<std::uint32_t>(z);
  const int shift = grid.tileShift[1];
  return (u >> shift) * grid.tilesY * grid.tileRows +
         ((u & ((1u << shift) - 1u)) << grid.tileShift[0]);
}

// Words of the grid's row part tables.
std::size_t rowPartWords(const Grid &grid) {
  return static_cast<std::size_t>(grid.dims[1]) + grid.dims[2] + 4;
}

// Fills the row part tables of the grid in `words` (rowPartWords of them).
void fillRowParts(Grid *grid, std::uint32_t *words) {
  std::uint32_t *partsY = words;
  std::uint32_t *partsZ = words + grid->dims[1] + 2;
  for (std::int32_t y = -1; y <= grid->dims[1]; ++y)
    partsY[y + 1] = rowPartY(*grid, y);
  for (std::int32_t z = -1; z <= grid->dims[2]; ++z)
    partsZ[z + 1] = rowPartZ(*grid, z);
  grid->rowPartsY = partsY;
  grid->rowPartsZ = partsZ;
}

inline std::uint32_t cellIndex(const Grid &grid, std::int32_t x,
                               std::int32_t y, std::int32_t z) {
  return (rowPartY(grid, y) + rowPartZ(grid, z)) *
             static_cast<std::uint32_t>(grid.dims[0]) +
         static_cast<std::uint32_t>(x);
}

// Rows along an axis of d cells, filled up to whole tiles of 2^shift rows.
inline double tiledRows(double d, int shift) {
  const double rows = std::ldexp(1.0, shift);
  return std::ceil(d / rows) * rows;
}

// Chooses the tiles for the grid's dims (adding rows along y and z to fill
// the last tiles) and counts the cells.
double tileGrid(Grid *grid) {
  const double across = grid->dims[0];
  int shift = 0;
  while (shift < kMaxTileShift &&
         std::ldexp(across, 2 * (shift + 1)) <= kTileCells) {
    ++shift;
  }
  for (int a = 1; a <= 2; ++a) {
    int s = shift;
    while (s > 0 &&
           tiledRows(grid->dims[a], s) > grid->dims[a] * kMaxTilePadding) {
      --s;
    }
    grid->tileShift[a - 1] = s;
    grid->dims[a] = static_cast<std::int32_t>(tiledRows(grid->dims[a], s));
  }
  grid->tileRows = 1u << (grid->tileShift[0] + grid->tileShift[1]);
  grid->tilesY = static_cast<std::uint32_t>(grid->dims[1]) >> grid->tileShift[0];
  return across * grid->dims[1] * grid->dims[2];
}

std::uint32_t cellOf(const Grid &grid, const double *p) {
  return cellIndex(grid, axisCell(grid, 0, p[0]), axisCell(grid, 1, p[1]),
                   axisCell(grid, 2, p[2]));
}

// The lower of the two cells along an axis that lie nearest to v: the
// cells c and c + 1 whose shared face is the one nearest to v (clamped to
// the grid; 0 on an axis of one cell).
std::int32_t pairCell(const Grid &grid, int axis, double v) {
  const std::int32_t dims = grid.dims[axis];
  const double t = (v - grid.lo[axis]) * grid.inverse - 0.5;
  if (!(t >= 0.0) || dims < 2) return 0;  // NaN included
  if (t >= static_cast<double>(dims - 2)) return dims - 2;
  return static_cast<std::int32_t>(t);
}

std::uint32_t rowStretches(const Grid &grid, bool refined) {
  if (refined) return 1;
  const auto across = static_cast<std::uint32_t>(grid.dims[0]);
  return std::max(1u, std::min(kMaxRowStretches, across / kStretchCells));
}

// The work area follows the grid's words; it holds doubles, so it starts
// on a 16-byte boundary.
std::size_t workStart(std::size_t gridWords) {
  return (gridWords + 3) & ~std::size_t{3};
}

// The query buckets of a grid: every row's stretches.
std::size_t bucketCount(const Grid &grid, bool refined) {
  return std::size_t{grid.cells / grid.dims[0]} * rowStretches(grid, refined);
}

// A query's bucket: its row (of the block searched, on a grid whose
// queries search pair blocks), then its stretch of the row; `stretchScale`
// is the row's stretches per cell. Any bucket near the query serves: the
// buckets only order the queries, not what they find.
std::uint32_t queryBucket(const Grid &grid, bool pairBlocks,
                          std::uint32_t stretches, double stretchScale,
                          const double *p) {
  const std::int32_t y = pairBlocks ? pairCell(grid, 1, p[1])
                                    : axisCell(grid, 1, p[1]);
  const std::int32_t z = pairBlocks ? pairCell(grid, 2, p[2])
                                    : axisCell(grid, 2, p[2]);
  const std::uint32_t row = grid.rowPartsY[y + 1] + grid.rowPartsZ[z + 1];
  if (stretches == 1) return row;
  const std::int32_t x = pairBlocks ? pairCell(grid, 0, p[0])
                                    : axisCell(grid, 0, p[0]);
  // Below `stretches` for every cell of the row: x * stretches / dims
  // falls short of it by far more than the rounding.
  return row * stretches + static_cast<std::uint32_t>(x * stretchScale);
}

// Lays the grid over the finite records' bounds: about n / kRecordsPerCell
// cubic cells, their edge then scaled by `scale`, an axis narrower than one
// cell getting a single one, and never more than `maxCells` cells.
void sizeGrid(Grid *grid, const double lo[3], const double hi[3],
              std::int32_t n, double scale, double maxCells) {
  double extent[3];
  double maxAbs = 0.0;
  for (int a = 0; a < 3; ++a) {
    grid->lo[a] = lo[a];
    extent[a] = hi[a] - lo[a];
    grid->open[a] = !std::isfinite(extent[a]);
    maxAbs = std::max(maxAbs, std::max(std::fabs(lo[a]), std::fabs(hi[a])));
  }
  double widest[3];
  int measured = 0;
  for (int a = 0; a < 3; ++a) {
    if (!grid->open[a] && extent[a] > 0.0) widest[measured++] = extent[a];
  }
  // Widest first (at most three: a plain exchange sort).
  for (int i = 0; i < measured; ++i) {
    for (int j = i + 1; j < measured; ++j) {
      if (widest[j] > widest[i]) std::swap(widest[i], widest[j]);
    }
  }

  maxCells = std::max(1.0, maxCells);
  const double target =
      std::max(1.0, static_cast<double>(n) / kRecordsPerCell);
  double h = 0.0;
  for (int k = measured; k >= 1; --k) {
    if (k == 3) {
      h = std::cbrt(widest[0]) * std::cbrt(widest[1]) * std::cbrt(widest[2]) /
          std::cbrt(target);
    } else if (k == 2) {
      h = std::sqrt(widest[0]) * std::sqrt(widest[1]) / std::sqrt(target);
    } else {
      h = widest[0] / target;
    }
    if (widest[k - 1] >= h) break;
  }
  if (!(h > 0.0) || !std::isfinite(1.0 / h)) {
    // Everything in (about) one place: a single cell holds it.
    h = measured > 0 ? widest[0] : 1.0;
    if (!std::isfinite(1.0 / h)) h = 1.0;
  }
  if (scale * h > 0.0 && std::isfinite(1.0 / (scale * h))) h *= scale;
  for (;;) {
    for (int a = 0; a < 3; ++a) {
      double d = grid->open[a] ? 1.0 : std::ceil(extent[a] / h);
      d = std::min(std::max(d, 1.0), kMaxAxisCells);
      grid->dims[a] = static_cast<std::int32_t>(d);
    }
    const double cells = tileGrid(grid);
    if (cells <= maxCells) {
      grid->cells = static_cast<std::uint32_t>(cells);
      break;
    }
    h *= 1.0625;
  }
  grid->cellSize = h;
  grid->inverse = 1.0 / h;
  grid->slack = (maxAbs + h) * 0x1p-40;
}

std::uint32_t recordCell(const Grid &grid, const ConformPoint &p) {
  return cellOf(grid, p.position);
}

void insertionSortByCell(ConformPoint *p, std::uint32_t *key,
                         std::uint32_t n) {
  for (std::uint32_t i = 1; i < n; ++i) {
    const ConformPoint moving = p[i];
    const std::uint32_t k = key[i];
    std::uint32_t j = i;
    for (; j > 0 && key[j - 1] > k; --j) {
      p[j] = p[j - 1];
      key[j] = key[j - 1];
    }
    p[j] = moving;
    key[j] = k;
  }
}

// In-place most-significant-digit radix sort of records by their cell
// keys (key[i] belongs to p[i] and moves with it): the digit of bits
// [lowBit, lowBit + width) orders p[0, n), whose higher bits are all equal.
void sortByCell(ConformPoint *p, std::uint32_t *key, std::uint32_t n,
                int lowBit, int width) {
  if (n <= kInsertionSortUpTo) {
    insertionSortByCell(p, key, n);
    return;
  }
  const std::uint32_t mask = (1u << width) - 1u;
  std::uint32_t count[kDigitCount] = {};
  for (std::uint32_t i = 0; i < n; ++i) ++count[(key[i] >> lowBit) & mask];
  std::uint32_t next[kDigitCount];
  std::uint32_t end[kDigitCount];
  std::uint32_t sum = 0;
  for (std::uint32_t d = 0; d <= mask; ++d) {
    next[d] = sum;
    sum += count[d];
    end[d] = sum;
  }
  for (std::uint32_t d = 0; d <= mask; ++d) {
    while (next[d] < end[d]) {
      const std::uint32_t i = next[d];
      std::uint32_t k = (key[i] >> lowBit) & mask;
      if (k == d) {
        ++next[d];
        continue;
      }
      // Carry the record out of place along its cycle: each one it
      // displaces is written once, where it belongs, until one belongs
      // here.
      ConformPoint carried = p[i];
      std::uint32_t carriedKey = key[i];
      do {
        const std::uint32_t to = next[k]++;
        std::swap(carried, p[to]);
        std::swap(carriedKey, key[to]);
        k = (carriedKey >> lowBit) & mask;
      } while (k != d);
      p[i] = carried;
      key[i] = carriedKey;
      ++next[d];
    }
  }
  if (lowBit == 0) return;
  const int lowerWidth = std::min(kDigitBits, lowBit);
  const int lowerBit = lowBit - lowerWidth;
  std::uint32_t begin = 0;
  for (std::uint32_t d = 0; d <= mask; ++d) {
    if (count[d] > 1) {
      sortByCell(p + begin, key + begin, count[d], lowerBit, lowerWidth);
    }
    begin += count[d];
  }
}

int bitLength(std::uint32_t v) {
  int bits = 0;
  while (v) {
    ++bits;
    v >>= 1;
  }
  return bits;
}

// Sorts the records by cell and fills the cell starts from the sorted
// keys, in order; `key` is scratch room for n words.
void buildGrid(Grid *grid, ConformPoint *records, std::int32_t n,
               std::uint32_t *key) {
  grid->records = records;
  const auto count = static_cast<std::uint32_t>(n);
  for (std::uint32_t i = 0; i < count; ++i) {
    key[i] = recordCell(*grid, records[i]);
  }
  const int keyBits = bitLength(grid->cells - 1);
  if (keyBits > 0) {
    const int width = std::min(kDigitBits, keyBits);
    sortByCell(records, key, count, keyBits - width, width);
  }
  std::uint32_t *start = grid->start;
  std::uint32_t cell = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    for (const std::uint32_t k = key[i]; cell <= k; ++cell) start[cell] = i;
  }
  for (; cell <= grid->cells; ++cell) start[cell] = count;
}

struct Nearest {
  std::int32_t index;  // -1: nothing within the limit
  double squared;
};

// Offers record i at squared distance d2; true when the search may stop,
// the point lying on a background point.
inline bool offer(Nearest *best, double *bound, std::int32_t i, double d2) {
  if (d2 <= *bound && (best->index < 0 || d2 < best->squared)) {
    best->index = i;
    best->squared = d2;
    *bound = d2;
    return d2 <= kCoincidentSquared;
  }
  return false;
}

// Offers the records of cell c; true when the search may stop.
inline bool scanCell(const Grid &grid, const double *q, std::uint32_t c,
                     Nearest *best, double *bound) {
  const std::uint32_t end = grid.start[c + 1];
  for (std::uint32_t i = grid.start[c]; i < end; ++i) {
    const double d2 = squaredDistance(q, grid.records[i]);
    if (offer(best, bound, static_cast<std::int32_t>(i), d2)) return true;
  }
  return false;
}

// Where q sits in its cell along one axis: how far above the cell's lower
// face and below its upper face (negative when q lies outside the cell, as
// a query beyond the grid's edge does), both less the slack.
struct AxisPlace {
  double below;
  double above;
};

AxisPlace axisPlace(const Grid &grid, int axis, std::int32_t c, double v) {
  if (grid.open[axis]) return {0.0, 0.0};
  const double low = grid.lo[axis] + c * grid.cellSize;
  return {v - low - grid.slack, low + grid.cellSize - v - grid.slack};
}

inline double squaredPositive(double g) { return g > 0.0 ? g * g : 0.0; }

// Squared gaps to the cells r cells below and above q's own along one axis;
// infinite for a cell off the grid.
inline void ringGaps(const Grid &grid, int axis, std::int32_t c,
                     const AxisPlace &place, std::int32_t r, double *low,
                     double *high) {
  const double extra = (r - 1) * grid.cellSize;
  *low = c - r >= 0 ? squaredPositive(place.below + extra) : kInfinity;
  *high = c + r < grid.dims[axis] ? squaredPositive(place.above + extra)
                                  : kInfinity;
}

// The nearest grid record to q at a squared distance of at most `limit`:
// q's own cell, then the 26 around it, then rings farther out for as long
// as a ring can hold a nearer record. Every cell whose box lies farther
// than the best record so far is skipped.
Nearest searchGrid(const Grid &grid, const double *q, double limit) {
  Nearest best{-1, kInfinity};
  double bound = limit;
  const double *v = q;
  const std::int32_t c[3] = {axisCell(grid, 0, v[0]), axisCell(grid, 1, v[1]),
                             axisCell(grid, 2, v[2])};
  const std::uint32_t own = cellIndex(grid, c[0], c[1], c[2]);
  if (scanCell(grid, q, own, &best, &bound)) return best;

  AxisPlace place[3];
  // gap[a][0..2]: squared gaps to the cells at offsets -1, 0, 1 along a.
  double gap[3][3];
  int from[3], to[3];
  for (int a = 0; a < 3; ++a) {
    place[a] = axisPlace(grid, a, c[a], v[a]);
    ringGaps(grid, a, c[a], place[a], 1, &gap[a][0], &gap[a][2]);
    gap[a][1] = squaredPositive(-std::min(place[a].below, place[a].above));
    from[a] = c[a] > 0 ? 0 : 1;
    to[a] = c[a] + 1 < grid.dims[a] ? 2 : 1;
  }
  const auto dimX = static_cast<std::uint32_t>(grid.dims[0]);
  for (int dz = from[2]; dz <= to[2]; ++dz) {
    const double gz = gap[2][dz];
    if (gz > bound) continue;
    const std::uint32_t rowZ = rowPartZ(grid, c[2] + dz - 1);
    for (int dy = from[1]; dy <= to[1]; ++dy) {
      const double gzy = gz + gap[1][dy];
      if (gzy > bound) continue;
      // Cell (cx - 1, cy + dy - 1, cz + dz - 1), wrapping as unsigned
      // arithmetic does; the offsets kept are on the grid.
      const std::uint32_t row =
          (rowZ + rowPartY(grid, c[1] + dy - 1)) * dimX +
          static_cast<std::uint32_t>(c[0]) - 1;
      for (int dx = from[0]; dx <= to[0]; ++dx) {
        const std::uint32_t cell = row + static_cast<std::uint32_t>(dx);
        if (cell == own || gzy + gap[0][dx] > bound) continue;
        if (scanCell(grid, q, cell, &best, &bound)) return best;
      }
    }
  }

  for (std::int32_t r = 2;; ++r) {
    if (c[0] - r < 0 && c[0] + r >= grid.dims[0] && c[1] - r < 0 &&
        c[1] + r >= grid.dims[1] && c[2] - r < 0 && c[2] + r >= grid.dims[2]) {
      break;  // the rings have left the grid on every side
    }
    // Every cell of this ring or beyond lies at least this far away (a
    // side off the grid counts as infinitely far).
    double ringGap = kInfinity;
    for (int a = 0; a < 3; ++a) {
      double low, high;
      ringGaps(grid, a, c[a], place[a], r, &low, &high);
      ringGap = std::min(ringGap, std::min(low, high));
    }
    if (ringGap > bound) break;
    // Squared gap along axis a to the cell at offset d (|d| <= r).
    auto offsetGap = [&](int a, std::int32_t d) {
      if (d == 0) return gap[a][1];
      double low, high;
      ringGaps(grid, a, c[a], place[a], d < 0 ? -d : d, &low, &high);
      return d < 0 ? low : high;
    };
    const std::int32_t x0 = std::max(c[0] - r, 0);
    const std::int32_t x1 = std::min(c[0] + r, grid.dims[0] - 1);
    const std::int32_t y0 = std::max(c[1] - r, 0);
    const std::int32_t y1 = std::min(c[1] + r, grid.dims[1] - 1);
    const std::int32_t z0 = std::max(c[2] - r, 0);
    const std::int32_t z1 = std::min(c[2] + r, grid.dims[2] - 1);
    for (std::int32_t z = z0; z <= z1; ++z) {
      const double gz = offsetGap(2, z - c[2]);
      if (gz > bound) continue;
      const bool zEdge = z == c[2] - r || z == c[2] + r;
      for (std::int32_t y = y0; y <= y1; ++y) {
        const double gzy = gz + offsetGap(1, y - c[1]);
        if (gzy > bound) continue;
        const bool edge = zEdge || y == c[1] - r || y == c[1] + r;
        // Inside the ring's faces only its two x ends are new cells.
        const std::int32_t step = edge ? 1 : 2 * r;
        for (std::int32_t x = edge ? x0 : c[0] - r; x <= x1; x += step) {
          if (x < x0) continue;
          if (gzy + offsetGap(0, x - c[0]) > bound) continue;
          if (scanCell(grid, q, cellIndex(grid, x, y, z), &best, &bound)) {
            return best;
          }
        }
      }
    }
  }
  return best;
}

// The nearest of records [begin, end) to q, if nearer than *nearest.
// Only the minimum is kept in the loop; what it is compared with (the
// limit, the coincidence) is checked once per range by the caller. The
// squared distance is formed exactly as squaredDistance forms it.
inline void scanRange(const ConformPoint *records, const double *q,
                      std::uint32_t begin, std::uint32_t end, double *nearest,
                      std::uint32_t *index) {
  double bestSquared = *nearest;
  std::uint32_t bestIndex = *index;
#if QL_NEAREST_SSE2
  // No branch on the distances: the minimum and its index are selected.
  const __m128d qxy = _mm_loadu_pd(q);
  const __m128d qz = _mm_load_sd(q + 2);
  __m128d best = _mm_set_sd(bestSquared);
  for (std::uint32_t i = begin; i < end; ++i) {
    const __m128d dxy = _mm_sub_pd(qxy, _mm_loadu_pd(records[i].position));
    const __m128d dz = _mm_sub_sd(qz, _mm_load_sd(records[i].position + 2));
    const __m128d sxy = _mm_mul_pd(dxy, dxy);
    const __m128d d2 = _mm_add_sd(_mm_add_sd(sxy, _mm_unpackhi_pd(sxy, sxy)),
                                  _mm_mul_sd(dz, dz));
    const bool nearer = _mm_comilt_sd(d2, best);
    bestIndex = nearer ? i : bestIndex;
    best = _mm_min_sd(d2, best);
  }
  bestSquared = _mm_cvtsd_f64(best);
#else
  for (std::uint32_t i = begin; i < end; ++i) {
    const double d2 = squaredDistance(q, records[i]);
    const bool nearer = d2 < bestSquared;
    bestIndex = nearer ? i : bestIndex;
    bestSquared = nearer ? d2 : bestSquared;
  }
#endif
  *nearest = bestSquared;
  *index = bestIndex;
}

// The common case of searchGrid, on a grid with every axis measured: the
// 3 x 3 x 3 cells around q's own, scanned as nine runs of three cells that
// lie side by side in the record array (q's own run first), each run
// skipped when its box lies farther than the best record so far. When a
// cell beyond the block could still hold a nearer record, the full ring
// search takes over.
Nearest searchBlock(const Grid &grid, const double *q, double limit) {
  const double *v = q;
  std::int32_t c[3];
  // gap[a][0..2]: squared gaps to the cells at offsets -1, 0, 1 along a;
  // beyond: the squared gap to the nearest cell two away on either side.
  double gap[3][3];
  double beyond = kInfinity;
  int from[3], to[3];  // offsets -1 .. 1 (as 0 .. 2) on the grid
  for (int a = 0; a < 3; ++a) {
    c[a] = axisCell(grid, a, v[a]);
    const std::int32_t dims = grid.dims[a];
    const double low = grid.lo[a] + c[a] * grid.cellSize;
    const double below = v[a] - low - grid.slack;
    const double above = low + grid.cellSize - v[a] - grid.slack;
    gap[a][0] = c[a] > 0 ? squaredPositive(below) : kInfinity;
    gap[a][1] = squaredPositive(-std::min(below, above));
    gap[a][2] = c[a] + 1 < dims ? squaredPositive(above) : kInfinity;
    if (c[a] > 1) {
      beyond = std::min(beyond, squaredPositive(below + grid.cellSize));
    }
    if (c[a] + 2 < dims) {
      beyond = std::min(beyond, squaredPositive(above + grid.cellSize));
    }
    from[a] = c[a] > 0 ? 0 : 1;
    to[a] = c[a] + 1 < dims ? 2 : 1;
  }
  const auto dimX = static_cast<std::uint32_t>(grid.dims[0]);
  const auto x = static_cast<std::uint32_t>(c[0]);
  // The row parts of the rows at offsets -1, 0, 1 along y and along z.
  std::uint32_t rowY[3], rowZ[3];
  for (int d = 0; d < 3; ++d) {
    rowY[d] = grid.rowPartsY[c[1] + d];
    rowZ[d] = grid.rowPartsZ[c[2] + d];
  }
  const std::uint32_t own = (rowY[1] + rowZ[1]) * dimX + x;
  const std::uint32_t *start = grid.start;

  // q's own cell first, then its neighbours along x when near enough.
  double nearest = kInfinity;
  std::uint32_t index = 0;
  scanRange(grid.records, q, start[own], start[own + 1], &nearest, &index);
  if (nearest <= kCoincidentSquared) {
    return {static_cast<std::int32_t>(index), nearest};
  }
  double bound = std::min(limit, nearest);
  const double gzy = gap[2][1] + gap[1][1];
  const bool left = from[0] == 0;
  const bool right = to[0] == 2;
  if (left && gzy + gap[0][0] <= bound) {
    scanRange(grid.records, q, start[own - 1], start[own], &nearest, &index);
  }
  if (right && gzy + gap[0][2] <= bound) {
    scanRange(grid.records, q, start[own + 1], start[own + 2], &nearest,
              &index);
  }
  if (nearest <= kCoincidentSquared) {
    return {static_cast<std::int32_t>(index), nearest};
  }
  bound = std::min(bound, nearest);
  // The other eight rows: the cells of a row lie side by side in the record
  // array, and one range covers those of them near enough.
  for (int dz = from[2]; dz <= to[2]; ++dz) {
    const double gz = gap[2][dz];
    if (gz > bound) continue;
    for (int dy = from[1]; dy <= to[1]; ++dy) {
      if (dy == 1 && dz == 1) continue;  // q's own row, already scanned
      const double g = gz + gap[1][dy];
      if (g > bound) continue;
      const std::uint32_t middle = (rowY[dy] + rowZ[dz]) * dimX + x;
      const std::uint32_t first =
          left && g + gap[0][0] <= bound ? middle - 1 : middle;
      const std::uint32_t last =
          right && g + gap[0][2] <= bound ? middle + 2 : middle + 1;
      scanRange(grid.records, q, start[first], start[last], &nearest, &index);
      if (nearest < bound) {
        bound = nearest;
        if (nearest <= kCoincidentSquared) {
          return {static_cast<std::int32_t>(index), nearest};
        }
      }
    }
  }
  // The ring search need not look farther than the nearest record so far.
  if (beyond <= bound) return searchGrid(grid, q, bound);
  if (nearest <= limit) return {static_cast<std::int32_t>(index), nearest};
  return {-1, kInfinity};
}

// The search of a grid sized by the records' bounds, every axis measured:
// the 2 x 2 x 2 cells nearest to q (those around the cell corner nearest
// to it), scanned as four runs of two cells that lie side by side in the
// record array, with no pruning. No record outside the block lies nearer
// to q than the block's faces; when the nearest record found lies farther
// than that, the full ring search takes over.
Nearest searchPairBlock(const Grid &grid, const double *q,
                        double limit) {
  const double *v = q;
  std::int32_t c[3];
  std::int32_t span[3];
  // The distance from q to the nearest face of the block that has cells
  // beyond it, less the slack.
  double margin = kInfinity;
  for (int a = 0; a < 3; ++a) {
    c[a] = pairCell(grid, a, v[a]);
    span[a] = grid.dims[a] >= 2 ? 2 : 1;
    const double low = grid.lo[a] + c[a] * grid.cellSize;
    if (c[a] > 0) margin = std::min(margin, v[a] - low - grid.slack);
    if (c[a] + span[a] < grid.dims[a]) {
      margin = std::min(margin,
                        low + span[a] * grid.cellSize - v[a] - grid.slack);
    }
  }
  const auto dimX = static_cast<std::uint32_t>(grid.dims[0]);
  const auto x = static_cast<std::uint32_t>(c[0]);
  const auto width = static_cast<std::uint32_t>(span[0]);
  const std::uint32_t *start = grid.start;
  double nearest = kInfinity;
  std::uint32_t index = 0;
  for (std::int32_t dz = 0; dz < span[2]; ++dz) {
    const std::uint32_t rowZ = grid.rowPartsZ[c[2] + dz + 1];
    for (std::int32_t dy = 0; dy < span[1]; ++dy) {
      const std::uint32_t first =
          (rowZ + grid.rowPartsY[c[1] + dy + 1]) * dimX + x;
      scanRange(grid.records, q, start[first], start[first + width], &nearest,
                &index);
    }
  }
  const double reach = squaredPositive(margin);
  if (nearest <= reach) {
    if (nearest <= limit) return {static_cast<std::int32_t>(index), nearest};
    return {-1, kInfinity};
  }
  // Nothing beyond the block lies within the limit.
  if (limit < reach) return {-1, kInfinity};
  // The ring search need not look farther than the block's nearest record,
  // which it finds again (or one as near or nearer) around q's own cell.
  return searchGrid(grid, q, std::min(limit, nearest));
}

struct Search {
  Grid grid;
  bool hasGrid;
  bool measured;  // no open axis: the block searches apply
  bool refined;   // the finer grid of a surface: the 3 x 3 x 3 block
  ConformPoint *background;
  std::int32_t backgroundCount;
  std::int32_t finiteCount;  // records [finiteCount, count) are not finite
  double radiusSquared;
  double limit;  // no record beyond this squared distance decides anything
};

// Records past the first `from`, in array order, at most `limit` away: the
// plain scan for what the grid does not hold.
Nearest scanRecords(const Search &search, const double *q,
                    std::int32_t from) {
  Nearest best{-1, kInfinity};
  double bound = search.limit;
  for (std::int32_t i = from; i < search.backgroundCount; ++i) {
    if (offer(&best, &bound, i, squaredDistance(q, search.background[i]))) {
      break;
    }
  }
  return best;
}

// The background record that foreground record q moves onto, or -1.
std::int32_t decide(const Search &search, const double *q) {
  Nearest best{-1, kInfinity};
  if (!isFinitePosition(q)) {
    // Every squared distance is then infinite or NaN: only an unbounded
    // radius can take such a point anywhere.
    if (search.limit < kInfinity) return -1;
    best = scanRecords(search, q, 0);
  } else {
    if (search.hasGrid) {
      if (!search.measured) {
        best = searchGrid(search.grid, q, search.limit);
      } else if (search.refined) {
        best = searchBlock(search.grid, q, search.limit);
      } else {
        best = searchPairBlock(search.grid, q, search.limit);
      }
    }
    if (best.index < 0 && search.finiteCount < search.backgroundCount) {
      best = scanRecords(search, q, search.finiteCount);
    }
  }
  if (best.index < 0 || best.squared <= kCoincidentSquared ||
      !(best.squared <= search.radiusSquared)) {
    return -1;
  }
  return best.index;
}

// 1 - e^-x for x >= 0 from basic arithmetic alone, so that every build of
// the module computes the same value: the series on x halved to at most
// one half, then 1 - e^-2y = a (2 - a) with a = 1 - e^-y once per halving.
double oneMinusExpNegative(double x) {
  int halvings = 0;
  while (x > 0.5 && halvings < 1100) {
    x *= 0.5;
    ++halvings;
  }
  // x - x^2/2! + x^3/3! - ...: beyond twenty terms nothing is left above
  // the rounding.
  double term = x;
  double sum = 0.0;
  for (int n = 1; n <= 20; ++n) {
    sum += term;
    term *= -x / (n + 1);
  }
  for (; halvings > 0; --halvings) sum *= 2.0 - sum;
  return sum;
}

// The number of the grid's cells that hold a record, estimated from every
// kOccupancyStride-th record: a cell whose share of the sample is lambda
// on average is hit with probability 1 - e^-lambda, so that the sample's
// records per cell hit, r, is lambda / (1 - e^-lambda), which gives lambda
// and from it the cells missed. (Exact for records spread evenly over the
// cells they occupy; it only steers the choice of grid.) `bits` is
// zero-filled room for a bit per cell.
double estimateOccupiedCells(const Grid &grid, const ConformPoint *records,
                             std::int32_t count, std::int32_t finite,
                             std::uint32_t *bits) {
  double sampled = 0.0;
  double hit = 0.0;
  for (std::int64_t i = 0; i < count; i += kOccupancyStride) {
    if (!isFinitePoint(records[i])) continue;
    const std::uint32_t cell = recordCell(grid, records[i]);
    std::uint32_t &word = bits[cell >> 5];
    const std::uint32_t bit = 1u << (cell & 31u);
    sampled += 1.0;
    hit += (word & bit) == 0 ? 1.0 : 0.0;
    word |= bit;
  }
  const double most = std::min(static_cast<double>(grid.cells),
                               static_cast<double>(finite));
  if (hit == 0.0) return most;
  const double r = sampled / hit;
  // lambda / (1 - e^-lambda) grows with lambda, from 1 at 0, and is at
  // least lambda: halve [0, r] until it is found.
  double low = 0.0;
  double high = r;
  for (int step = 0; step < 64; ++step) {
    const double middle = 0.5 * (low + high);
    if (middle > 0.0 && middle / oneMinusExpNegative(middle) < r) {
      low = middle;
    } else {
      high = middle;
    }
  }
  const double lambda = 0.5 * (low + high);
  if (!(lambda > 0.0)) return most;
  return std::max(hit, std::min(most, hit / oneMinusExpNegative(lambda)));
}

}  // namespace

bool conformNearest(ConformPoint *background, std::int32_t backgroundCount,
                    const ConformPoint *foreground,
                    std::int32_t foregroundCount, double radius,
                    ConformMoveFunc move, void *data) {
  if (foregroundCount <= 0 || backgroundCount <= 0) return true;

  Search search{};
  search.background = background;
  search.backgroundCount = backgroundCount;
  search.radiusSquared = radius * radius;
  search.limit = std::max(search.radiusSquared, kCoincidentSquared);

  double lo[3] = {kInfinity, kInfinity, kInfinity};
  double hi[3] = {-kInfinity, -kInfinity, -kInfinity};
  std::int32_t finite = 0;
  for (std::int32_t i = 0; i < backgroundCount; ++i) {
    if (!isFinitePoint(background[i])) continue;
    ++finite;
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], background[i].position[a]);
      hi[a] = std::max(hi[a], background[i].position[a]);
    }
  }
  search.finiteCount = finite;
  search.hasGrid = finite > 0;

  if (finite == 0) {
    // Nothing a grid could hold: only an unbounded radius reaches any of
    // these records, and the plain scan decides.
    for (std::int32_t f = 0; f < foregroundCount; ++f) {
      const std::int32_t target = decide(search, foreground[f].position);
      if (target >= 0) move(data, f, &background[target]);
    }
    return true;
  }
  const std::size_t allowed = kBytesPerRecord / sizeof(std::uint32_t) *
                              static_cast<std::size_t>(backgroundCount);
  const bool ordered = finite >= kOrderedQueriesFrom && foregroundCount > 1;
  sizeGrid(&search.grid, lo, hi, finite, 1.0, kMaxCellsPerRecord * finite);

  // One block of 4-byte words: the cell starts; the row part tables; for
  // queries taken in cell order, a bucket per row or stretch of a row; then
  // a work area that
  // first holds the cell keys of the records while they are sorted, later
  // a chunk's query positions, their places and its decisions. Chunks of
  // foreground records are as long as the memory allowed per background
  // record leaves room for.
  std::size_t gridWords = 0;
  std::size_t chunk = 0;
  std::size_t workWords = 0;
  auto layOut = [&]() {
    const std::size_t cells = search.grid.cells;
    gridWords = cells + 1 + rowPartWords(search.grid);
    chunk = 0;
    if (ordered) {
      gridWords = workStart(gridWords + bucketCount(search.grid, search.refined));
      chunk = allowed > gridWords
                  ? (allowed - gridWords) / (kQueryWords + 2)
                  : 1;
      chunk = std::max<std::size_t>(1, std::min(chunk, kMaxChunk));
      // As many chunks as that takes, of equal length: no more memory than
      // they need.
      const auto queries = static_cast<std::size_t>(foregroundCount);
      const std::size_t chunks = (queries + chunk - 1) / chunk;
      chunk = (queries + chunks - 1) / chunks;
    }
    workWords = std::max(static_cast<std::size_t>(finite),
                         (kQueryWords + 2) * chunk);
  };
  layOut();
  auto *block = static_cast<std::uint32_t *>(
      allocAlignedZeroed(gridWords + workWords, sizeof(std::uint32_t)));
  if (!block) return false;

  if (ordered) {
    // How many cells hold a record at all, estimated from a sample of the
    // records (one bit per cell marks the cells it hits): when few, the
    // records lie on a surface (or a curve) and a finer grid serves them
    // better.
    const double occupied = estimateOccupiedCells(search.grid, background,
                                                  backgroundCount, finite,
                                                  block);
    if (occupied * kSparseCells < static_cast<double>(search.grid.cells) &&
        allowed > static_cast<std::size_t>(finite) + 1) {
      // On a surface a cell's share of the records goes with its edge
      // squared.
      const double perOccupied = static_cast<double>(finite) / occupied;
      const double maxCells = std::min(
          kMaxRefinedCellsPerRecord * finite,
          static_cast<double>(allowed - static_cast<std::size_t>(finite) - 1) /
              2);
      Grid finer = search.grid;
      sizeGrid(&finer, lo, hi, finite,
               std::sqrt(kSurfaceRecordsPerCell / perOccupied), maxCells);
      // The finer grid's cell starts and row buckets, and the records'
      // keys (whose room later holds a chunk of queries at least), within
      // the memory allowed.
      const std::size_t finerWords =
          workStart(std::size_t{finer.cells} + 1 + rowPartWords(finer) +
                    bucketCount(finer, true)) +
          static_cast<std::size_t>(finite);
      if (finer.cells > search.grid.cells && finerWords <= allowed) {
        freeAligned(block);
        search.grid = finer;
        search.refined = true;
        layOut();
        block = static_cast<std::uint32_t *>(
            allocAlignedZeroed(gridWords + workWords, sizeof(std::uint32_t)));
        if (!block) return false;
      }
    }
  }
  search.measured = !search.grid.open[0] && !search.grid.open[1] &&
                    !search.grid.open[2];
  const std::size_t cells = search.grid.cells;
  std::uint32_t *starts = block;
  std::uint32_t *work = block + gridWords;

  // Records that no grid can place go last; only a query with nothing
  // finite in reach ever looks at them.
  std::partition(background, background + backgroundCount, isFinitePoint);
  search.grid.start = starts;
  fillRowParts(&search.grid, starts + cells + 1);
  buildGrid(&search.grid, background, finite, work);

  if (!ordered) {
    for (std::int32_t f = 0; f < foregroundCount; ++f) {
      const std::int32_t target = decide(search, foreground[f].position);
      if (target >= 0) move(data, f, &background[target]);
    }
    freeAligned(block);
    return true;
  }

  const Grid &grid = search.grid;
  const bool pairBlocks = search.measured && !search.refined;
  const std::uint32_t stretches = rowStretches(grid, search.refined);
  const auto buckets =
      static_cast<std::uint32_t>(bucketCount(grid, search.refined));
  std::uint32_t *bucket = starts + cells + 1 + rowPartWords(grid);
  const double stretchScale =
      static_cast<double>(stretches) / static_cast<double>(grid.dims[0]);
  // A chunk's query positions in bucket order, then for each of its
  // records the place of its query, then the decisions in bucket order.
  auto *queries = reinterpret_cast<double *>(work);
  std::uint32_t *place = work + kQueryWords * chunk;
  auto *decision = reinterpret_cast<std::int32_t *>(place + chunk);
  for (std::int32_t first = 0; first < foregroundCount;) {
    const auto n = static_cast<std::uint32_t>(
        std::min<std::size_t>(chunk, foregroundCount - first));
    const ConformPoint *part = foreground + first;
    // Bucket the chunk by row and stretch, each record's bucket kept in
    // its place entry until its place is known; then copy the positions
    // into bucket order. Writes scattered over the buckets mostly stay in
    // the cache, where reading the records in bucket order would fetch
    // every one from memory.
    std::memset(bucket, 0, buckets * sizeof(std::uint32_t));
    for (std::uint32_t j = 0; j < n; ++j) {
      const std::uint32_t b =
          queryBucket(grid, pairBlocks, stretches, stretchScale,
                      part[j].position);
      place[j] = b;
      ++bucket[b];
    }
    std::uint32_t sum = 0;
    for (std::uint32_t t = 0; t < buckets; ++t) {
      const std::uint32_t size = bucket[t];
      bucket[t] = sum;
      sum += size;
    }
    for (std::uint32_t j = 0; j < n; ++j) {
      const std::uint32_t e = bucket[place[j]]++;
      place[j] = e;
      std::memcpy(queries + 3 * std::size_t{e}, part[j].position,
                  sizeof part[j].position);
    }
    for (std::uint32_t e = 0; e < n; ++e) {
      decision[e] = decide(search, queries + 3 * std::size_t{e});
    }
    for (std::uint32_t j = 0; j < n; ++j) {
      // A move reads its background record: ask for it a few moves ahead.
      if (j + kMovesAhead < n) {
        const std::int32_t ahead = decision[place[j + kMovesAhead]];
        if (ahead >= 0) prefetchRecord(&background[ahead]);
      }
      const std::int32_t target = decision[place[j]];
      if (target >= 0) {
        move(data, first + static_cast<std::int32_t>(j), &background[target]);
      }
    }
    first += static_cast<std::int32_t>(n);
  }
  freeAligned(block);
  return true;
}

}  // namespace ql
