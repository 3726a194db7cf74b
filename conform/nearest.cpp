// The conform's nearest search: the index is built once (nearest_build),
// then every foreground record is decided through it (nearest_search).
// Over a large background the queries run in chunks, each put into an
// order in which neighbouring queries find their records and nodes in the
// cache (over an evenly spread background the coarse query cells, their
// positions copied into that order; otherwise the fine curve, or over a
// flat background a curve over its plane), and its decisions are stored
// and handed out in foreground order. The queries beyond each face of the
// records' bounds are counted on the way, and a face beyond which enough
// have come gets its grid before they are decided.
#include "conform/nearest.h"

#include <algorithm>
#include <cstring>

#include "conform/nearest_index.h"
#include "host/services.h"

namespace ql {

namespace {

// Moves between asking for a move's background record and handing it out,
// queries between asking for a query's position and searching for it, and
// queries between asking for a position and copying it out (a piece of a
// chunk in query cell order, see decidePiece): far enough ahead for memory
// to answer (bench: BM_ConformSearch at n 1000000; cube).
constexpr std::uint32_t kMovesAhead = 16;
constexpr std::uint32_t kQueriesAhead = 8;
constexpr std::uint32_t kPositionsAhead = 16;

// A record may straddle two cache lines: both are asked for.
inline void prefetchRecord(const ConformPoint *record) {
  const char *bytes = reinterpret_cast<const char *>(record);
  prefetchLine(bytes);
  prefetchLine(bytes + sizeof(ConformPoint) - 1);
}

// Counts finite q, outside the records' bounds, in beyond[f] when it lies
// beyond face f alone and the faces may have grids. True when a grid of
// that face may decide it: the face's grid is built or not yet tried.
inline bool countBeyond(const NearestIndex &index, const double *q,
                        std::uint32_t beyond[kFaces]) {
  if (index.faces.room == nullptr || !isFinitePosition(q)) return false;
  const int face = faceBeyond(index, q);
  if (face < 0) return false;
  ++beyond[face];
  return !index.faces.tried[face] || index.faces.columns[face] != nullptr;
}

// A chunk in curve order: its QueryItems sorted by curve key (over a flat
// grid, the key along a curve over its plane), and its decisions stored in
// foreground order.
void decideSorted(NearestIndex *built, const NearestLayout &layout,
                  unsigned char *block, const ConformPoint *part,
                  std::uint32_t n, std::int32_t *hint, bool asked) {
  const NearestIndex &index = *built;
  auto *items = reinterpret_cast<QueryItem *>(block + layout.queryOffset);
  auto *decision =
      reinterpret_cast<std::int32_t *>(block + layout.decisionOffset);
  std::uint32_t beyond[kFaces] = {};
  // The bounds in locals: the items' stores would have them read again
  // for every query.
  const double lo[3] = {index.lo[0], index.lo[1], index.lo[2]};
  const double hi[3] = {index.hi[0], index.hi[1], index.hi[2]};
  const bool flat = index.flat.side[0] > 0;
  for (std::uint32_t j = 0; j < n; ++j) {
    const double *q = part[j].position;
    items[j] = {flat ? flatKey(index, q) : curveKey(index, q), j, 0};
    if (!asked && !within(lo, hi, q)) countBeyond(index, q, beyond);
  }
  if (!asked) askFaces(built, beyond);
  sortQueries(items, n);
  for (std::uint32_t e = 0; e < n; ++e) {
    // The queries are read in curve order: ask for each a few ahead.
    if (e + kQueriesAhead < n) {
      prefetchRecord(&part[items[e + kQueriesAhead].place]);
    }
    const std::uint32_t j = items[e].place;
    decision[j] = decideNearest(index, part[j].position, hint);
  }
}

// A chunk with more than one query in this many outside the records'
// bounds and left to the tree is ordered by curve key instead: the tree's
// walks share their nodes only in the fine order (bench: far_queries
// without the faces' grids, 1.05 times as long in query cell order).
constexpr std::uint32_t kOutsideShare = 16;

// The decision of the query at place e of a chunk in query cell order,
// stored over its index (see decideBucketed).
inline std::int32_t bucketedDecision(const unsigned char *room,
                                     std::uint32_t e) {
  std::int32_t decision;
  std::memcpy(&decision, room + std::size_t{e} * sizeof decision,
              sizeof decision);
  return decision;
}

// A chunk in query cell order reads its queries' positions from the
// foreground, at random, a piece of this many at a time, each asked for
// kPositionsAhead queries ahead; the piece is then decided from its
// copies. Copying every position into the chunk's order took 28 bytes a
// query of the room, and the cube and sphere twice to four times as many
// chunks; reading each position as its query was decided took 1.06
// times as long as reading a piece's first (bench: cube).
constexpr std::uint32_t kPieceQueries = 256;

// Decides the queries at places first .. first + m - 1 of a chunk of n in
// query cell order, m at most kPieceQueries, storing each decision over
// its query's index.
void decidePiece(const NearestIndex &index, const ConformPoint *part,
                 std::uint32_t *query, std::uint32_t first, std::uint32_t m,
                 std::uint32_t n, std::int32_t *hint) {
  double position[kPieceQueries][3];
  for (std::uint32_t i = 0; i < m; ++i) {
    if (first + i + kPositionsAhead < n) {
      prefetchRecord(&part[query[first + i + kPositionsAhead]]);
    }
    std::memcpy(position[i], part[query[first + i]].position,
                sizeof position[i]);
  }
  for (std::uint32_t i = 0; i < m; ++i) {
    const std::int32_t decision = decideNearest(index, position[i], hint);
    std::memcpy(&query[first + i], &decision, sizeof decision);
  }
}

// A chunk in query cell order: each query's cell counted, then the
// query listed at its place in its cell's run (place[j] holds the cell,
// then the place), then the queries decided in that order (decidePiece).
// False, with nothing decided, for a chunk of too many queries that only
// the tree can decide outside the records' bounds; *asked is set once the
// chunk's queries beyond the faces have been counted (askFaces).
bool decideBucketed(NearestIndex *built, const NearestLayout &layout,
                    unsigned char *block, const ConformPoint *part,
                    std::uint32_t n, std::int32_t *hint, bool *asked) {
  const NearestIndex &index = *built;
  auto *count = reinterpret_cast<std::uint32_t *>(block + layout.queryOffset);
  auto *place = reinterpret_cast<std::uint32_t *>(block + layout.placeOffset);
  auto *query =
      reinterpret_cast<std::uint32_t *>(block + layout.cellOrderOffset);
  std::memset(count, 0, kQueryCells * sizeof(std::uint32_t));
  // Given up as soon as too many queries lie outside and beyond no one
  // face, without counting the rest.
  const std::uint32_t mostOutside = n / kOutsideShare;
  std::uint32_t outside = 0;
  std::uint32_t beyond[kFaces] = {};
  for (std::uint32_t j = 0; j < n; ++j) {
    const double *q = part[j].position;
    const std::uint32_t cell = queryCell(index, q);
    place[j] = cell;
    ++count[cell];
    if (!insideBounds(index, q) && !countBeyond(index, q, beyond) &&
        ++outside > mostOutside) {
      return false;
    }
  }
  askFaces(built, beyond);
  *asked = true;
  // A face's grid decides its queries in any order; without one they are
  // the tree's.
  for (int f = 0; f < kFaces; ++f) {
    if (index.faces.columns[f] == nullptr) outside += beyond[f];
  }
  if (outside > mostOutside) return false;
  std::uint32_t sum = 0;
  for (std::uint32_t c = 0; c < kQueryCells; ++c) {
    const std::uint32_t held = count[c];
    count[c] = sum;
    sum += held;
  }
  for (std::uint32_t j = 0; j < n; ++j) {
    const std::uint32_t e = count[place[j]]++;
    place[j] = e;
    query[e] = j;
  }
  for (std::uint32_t first = 0; first < n; first += kPieceQueries) {
    decidePiece(index, part, query, first, std::min(kPieceQueries, n - first),
                n, hint);
  }
  return true;
}

}  // namespace

bool conformNearest(ConformPoint *background, std::int32_t backgroundCount,
                    const ConformPoint *foreground,
                    std::int32_t foregroundCount, double radius,
                    ConformMoveFunc move, void *data) {
  // A NaN radius takes nothing: every comparison with it is false in the
  // literal rule, and no index is built for it (see buildNearest).
  if (foregroundCount <= 0 || backgroundCount <= 0 || radius != radius) {
    return true;
  }
  NearestLayout layout = planNearest(static_cast<std::size_t>(backgroundCount));
  auto *block = static_cast<unsigned char *>(allocAligned(layout.bytes, 1));
  if (!block) return false;
  NearestIndex index;
  buildNearest(&index, background, static_cast<std::uint32_t>(backgroundCount),
               radius, static_cast<std::size_t>(foregroundCount), &layout,
               block);

  std::int32_t hint = kNoRecord;
  if (layout.chunk == 0) {
    for (std::int32_t f = 0; f < foregroundCount; ++f) {
      const double *q = foreground[f].position;
      if (!insideBounds(index, q)) {
        std::uint32_t beyond[kFaces] = {};
        countBeyond(index, q, beyond);
        askFaces(&index, beyond);
      }
      const std::int32_t target = decideNearest(index, q, &hint);
      if (target >= 0) move(data, f, &background[target]);
    }
    freeAligned(block);
    return true;
  }

  const auto *decision =
      reinterpret_cast<const std::int32_t *>(block + layout.decisionOffset);
  const auto *place =
      reinterpret_cast<const std::uint32_t *>(block + layout.placeOffset);
  const unsigned char *room = block + layout.cellOrderOffset;
  // The moves of the n queries from `first`, their decisions in the
  // chunk's one order or the other.
  auto moveAll = [&](std::int32_t first, std::uint32_t n, bool bucketed) {
    auto decisionOf = [&](std::uint32_t j) {
      return bucketed ? bucketedDecision(room, place[j]) : decision[j];
    };
    for (std::uint32_t j = 0; j < n; ++j) {
      // A move reads its background record: ask for it a few moves ahead.
      if (j + kMovesAhead < n) {
        const std::int32_t ahead = decisionOf(j + kMovesAhead);
        if (ahead >= 0) prefetchRecord(&background[ahead]);
      }
      const std::int32_t target = decisionOf(j);
      if (target >= 0) {
        move(data, first + static_cast<std::int32_t>(j), &background[target]);
      }
    }
  };
  for (std::int32_t first = 0; first < foregroundCount;) {
    const auto n = static_cast<std::uint32_t>(
        std::min<std::size_t>(layout.chunk, foregroundCount - first));
    bool asked = false;
    if (index.bucketed && layout.cellOrdered &&
        decideBucketed(&index, layout, block, foreground + first, n, &hint,
                       &asked)) {
      moveAll(first, n, true);
    } else {
      // In curve order, in pieces as long as its room takes.
      for (std::uint32_t done = 0; done < n;) {
        const auto piece = static_cast<std::uint32_t>(
            std::min<std::size_t>(layout.sortedChunk, n - done));
        const std::int32_t from = first + static_cast<std::int32_t>(done);
        decideSorted(&index, layout, block, foreground + from, piece, &hint,
                     asked);
        moveAll(from, piece, false);
        done += piece;
      }
    }
    first += static_cast<std::int32_t>(n);
  }
  freeAligned(block);
  return true;
}

}  // namespace ql
