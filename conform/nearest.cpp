// The conform's nearest search: the index is built once (nearest_build),
// then every foreground record is decided through it (nearest_search).
// Over a large background the queries run in chunks, each copied into
// curve order so that neighbouring queries find their records and nodes in
// the cache, and its decisions are stored and handed out in foreground
// order.
#include "conform/nearest.h"

#include <algorithm>
#include <cstring>

#include "conform/nearest_index.h"
#include "host/services.h"

namespace ql {

namespace {

// Moves between asking for a move's background record and handing it out,
// and queries between asking for a query's position and searching for it:
// far enough ahead for memory to answer (bench: BM_ConformSearch at n
// 1000000).
constexpr std::uint32_t kMovesAhead = 16;
constexpr std::uint32_t kQueriesAhead = 8;

// A record may straddle two cache lines: both are asked for.
inline void prefetchRecord(const ConformPoint *record) {
  const char *bytes = reinterpret_cast<const char *>(record);
  prefetchLine(bytes);
  prefetchLine(bytes + sizeof(ConformPoint) - 1);
}

void decideChunk(const NearestIndex &index, const NearestLayout &layout,
                 unsigned char *block, const ConformPoint *part,
                 std::uint32_t n, std::int32_t *hint) {
  auto *items = reinterpret_cast<QueryItem *>(block + layout.queryOffset);
  auto *decision =
      reinterpret_cast<std::int32_t *>(block + layout.decisionOffset);
  for (std::uint32_t j = 0; j < n; ++j) {
    items[j] = {curveKey(index, part[j].position), j, 0};
  }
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
      const std::int32_t target =
          decideNearest(index, foreground[f].position, &hint);
      if (target >= 0) move(data, f, &background[target]);
    }
    freeAligned(block);
    return true;
  }

  const auto *decision =
      reinterpret_cast<const std::int32_t *>(block + layout.decisionOffset);
  for (std::int32_t first = 0; first < foregroundCount;) {
    const auto n = static_cast<std::uint32_t>(
        std::min<std::size_t>(layout.chunk, foregroundCount - first));
    decideChunk(index, layout, block, foreground + first, n, &hint);
    for (std::uint32_t j = 0; j < n; ++j) {
      // A move reads its background record: ask for it a few moves ahead.
      if (j + kMovesAhead < n && decision[j + kMovesAhead] >= 0) {
        prefetchRecord(&background[decision[j + kMovesAhead]]);
      }
      if (decision[j] >= 0) {
        move(data, first + static_cast<std::int32_t>(j),
             &background[decision[j]]);
      }
    }
    first += static_cast<std::int32_t>(n);
  }
  freeAligned(block);
  return true;
}

}  // namespace ql
