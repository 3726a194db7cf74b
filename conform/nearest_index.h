// The index behind the conform's nearest search, shared by the three files
// that build it (nearest_build.cpp), search it (nearest_search.cpp) and
// run the queries through it (nearest.cpp).
//
// The background's finite records, one of each position, are ordered along
// a space-filling curve (Morton order, refined inside every crowded cell)
// and cut into leaves of kLeafRecords consecutive records; a complete
// binary tree over the leaves holds, for each inner node, the box of its
// records: their own smallest and largest coordinates, never a computed
// cell face. A box that holds a record then lies no farther from a query
// than the record does, to the last bit, because the subtraction, the
// squares and the sums of the squared distance all round monotonically:
// pruning by box never loses a record that the literal rule would take,
// for any finite coordinates, and needs no slack.
//
// What the tree does not hold is decided without it: a record at the same
// position as an earlier delivered one can never win over it; records with
// an infinite or NaN coordinate, and records at an overflowing (infinite)
// squared distance, only matter when every distance is infinite, and then
// the first such record in delivery order wins (`classSlot`).
#ifndef QUORLINE_CONFORM_NEAREST_INDEX_H
#define QUORLINE_CONFORM_NEAREST_INDEX_H

#include <cstddef>
#include <cstdint>
#include <limits>

#include "conform/nearest.h"

namespace ql {

// Records per leaf: a leaf is scanned whole, without a box of its own.
// Eight keep a leaf within four cache lines and the inner nodes' boxes at
// 6 bytes per record (bench: every family, the uniform cube most).
constexpr std::uint32_t kLeafRecords = 8;

// Bytes of search memory allowed per background record.
constexpr std::size_t kBytesPerRecord = 16;

// Kinds of record positions by what each axis holds (finite, +inf or
// -inf: three to the power three); NaN positions are never a candidate.
constexpr int kPositionKinds = 27;
constexpr std::int32_t kNoRecord = -1;
constexpr double kInfinityValue = std::numeric_limits<double>::infinity();

struct NodeBox {
  double lo[3];
  double hi[3];
};

// Where each part lives in the search's one block of memory, worked out
// once (planNearest) for building and searching alike.
struct NearestLayout {
  std::size_t records;  // background records, all of them
  // uint32 per record: the delivery index of the record now in each slot.
  std::size_t orderOffset;
  // uint64 per record while the index is built: sort key above, delivery
  // index below. Overlaps the nodes and the query area, which come later.
  std::size_t keyOffset;
  std::size_t nodeOffset;    // NodeBox per inner node, room for the most
  std::size_t queryOffset;   // QueryItem per query of a chunk
  std::size_t decisionOffset;  // int32 per query of a chunk
  std::size_t chunk;  // queries per chunk; 0: queries run in array order
  std::size_t bytes;  // the whole block
};

// A query of a chunk, copied into curve order: its position, its place in
// the chunk, and its sort key.
struct QueryItem {
  double position[3];
  std::uint32_t place;
  std::uint32_t key;
};

struct NearestIndex {
  ConformPoint *records;  // slots [0, indexed) form the tree's leaves
  const std::uint32_t *order;
  const NodeBox *nodes;  // nodes[h] for inner nodes 1 <= h < leaves
  std::uint32_t indexed;
  std::uint32_t leaves;
  std::uint32_t deepLeaves;  // first heap index of the deepest level
  // The curve's frame: queries are keyed by the same cells as records.
  double frameLo[3];
  double frameHi[3];
  // Per position kind, the slot of its first record in delivery order, or
  // kNoRecord; kind 0 is every finite position.
  std::int32_t classSlot[kPositionKinds];
  std::uint32_t classOrder[kPositionKinds];
  double radiusSquared;
  // The tree looks no farther than this: the radius (or the coincidence
  // threshold, if larger), and never beyond the largest finite distance.
  double limit;
};

// The block's layout for `records` background records and `queries`
// foreground records.
NearestLayout planNearest(std::size_t records, std::size_t queries);

// Builds the index in `block` (layout.bytes long), reordering the records.
void buildNearest(NearestIndex *index, ConformPoint *records,
                  std::uint32_t count, double radius,
                  const NearestLayout &layout, unsigned char *block);

// The records of leaf `node` (a heap index from index.leaves on): slots
// [begin, end).
void leafRange(const NearestIndex &index, std::uint32_t node,
               std::uint32_t *begin, std::uint32_t *end);

// The curve key of a position in the index's frame (clamped to it).
std::uint32_t curveKey(const NearestIndex &index, const double *p);

// Sorts items by key, in place.
void sortQueries(QueryItem *items, std::uint32_t count);

// The slot of the record that the query at `q` moves onto, or kNoRecord.
// `*hint` is a slot to measure first (kNoRecord for none), and becomes the
// nearest slot found: any record serves, a near one saves work; it never
// changes the answer.
std::int32_t decideNearest(const NearestIndex &index, const double *q,
                           std::int32_t *hint);

// The kind of a position: per axis finite (0), +inf (1) or -inf (2), as a
// number in base three with x lowest; -1 with a NaN.
inline int positionKind(const double *v) {
  int kind = 0;
  for (int a = 2; a >= 0; --a) {
    if (v[a] != v[a]) return -1;
    const int state = v[a] == kInfinityValue ? 1 : v[a] == -kInfinityValue ? 2 : 0;
    kind = kind * 3 + state;
  }
  return kind;
}

}  // namespace ql

#endif
