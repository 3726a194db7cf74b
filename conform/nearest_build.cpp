// Building the conform's index: the block's layout, the records ordered
// along the curve (refined wherever a cell is crowded, repeated positions
// set aside), the kinds of positions the tree does not hold, and the inner
// nodes' boxes.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "conform/nearest_index.h"

namespace ql {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Up to this many background records the whole index stays in the cache
// whatever the query order: queries then run in foreground order, with no
// buffers (bench: the 10^3 and 10^4 cases).
constexpr std::size_t kOrderedQueriesFrom = 8192;
// A chunk shorter than this orders too few queries to pay for it.
constexpr std::size_t kMinChunk = 256;
// Every chunk's queries sweep the whole tree once, so fewer and longer
// chunks cost less; a chunk is otherwise as long as the memory allowed
// leaves room for.
constexpr std::size_t kMaxChunk = std::size_t{1} << 20;

// Cells of the curve: 2^10 along each axis, 30 bits of key.
constexpr int kAxisBits = 10;
constexpr double kAxisCells = 1 << kAxisBits;
constexpr std::uint32_t kLastAxisCell = (1u << kAxisBits) - 1u;
constexpr int kKeyBits = 3 * kAxisBits;
// Above every curve key in the key's upper word: records the tree does not
// hold (repeated positions, then non-finite ones) sort after it.
constexpr std::uint32_t kRepeatedKey = 1u << kKeyBits;
constexpr std::uint32_t kNonFiniteKey = 1u << (kKeyBits + 1);

// Radix digits of the in-place sort: 512 buckets keep every bucket's
// write position cached and each level's counters small on the stack.
constexpr int kDigitBits = 9;
constexpr std::uint32_t kDigitCount = 1u << kDigitBits;
constexpr std::uint32_t kInsertionSortUpTo = 24;

std::size_t roundUp(std::size_t bytes, std::size_t to) {
  return (bytes + to - 1) / to * to;
}

std::uint32_t leafCount(std::size_t records) {
  return static_cast<std::uint32_t>((records + kLeafRecords - 1) /
                                    kLeafRecords);
}

bool isFinitePosition(const double *v) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// A frame along one axis: where a coordinate falls between lo and hi, in
// cells. A span too wide for a double is measured in halves.
struct AxisFrame {
  double lo;
  double extent;  // hi - lo, or hi / 2 - lo / 2 when halved; 0: one cell
  bool halved;
};

AxisFrame axisFrame(double lo, double hi) {
  AxisFrame f{lo, hi - lo, false};
  if (!std::isfinite(f.extent)) f = {lo, hi * 0.5 - lo * 0.5, true};
  if (!(f.extent > 0.0)) f.extent = 0.0;
  return f;
}

// The cell of v: 0 at lo (or below), kLastAxisCell at hi (or above). Only
// the order of the records depends on it, never what a search finds.
std::uint32_t axisCell(const AxisFrame &f, double v) {
  if (f.extent == 0.0) return 0;
  const double t =
      f.halved ? (v * 0.5 - f.lo * 0.5) / f.extent : (v - f.lo) / f.extent;
  if (!(t > 0.0)) return 0;  // NaN included
  if (t >= 1.0) return kLastAxisCell;
  return std::min(kLastAxisCell, static_cast<std::uint32_t>(t * kAxisCells));
}

// The ten bits of v spread to every third bit.
std::uint32_t spreadBits(std::uint32_t v) {
  v = (v | (v << 16)) & 0x030000FFu;
  v = (v | (v << 8)) & 0x0300F00Fu;
  v = (v | (v << 4)) & 0x030C30C3u;
  v = (v | (v << 2)) & 0x09249249u;
  return v;
}

struct Frame {
  AxisFrame axis[3];
};

Frame makeFrame(const double lo[3], const double hi[3]) {
  return {{axisFrame(lo[0], hi[0]), axisFrame(lo[1], hi[1]),
           axisFrame(lo[2], hi[2])}};
}

std::uint32_t frameKey(const Frame &frame, const double *p) {
  return spreadBits(axisCell(frame.axis[0], p[0])) |
         (spreadBits(axisCell(frame.axis[1], p[1])) << 1) |
         (spreadBits(axisCell(frame.axis[2], p[2])) << 2);
}

inline std::uint32_t upper(std::uint64_t key) {
  return static_cast<std::uint32_t>(key >> 32);
}
inline std::uint32_t lower(std::uint64_t key) {
  return static_cast<std::uint32_t>(key);
}
inline std::uint64_t makeKey(std::uint32_t up, std::uint32_t low) {
  return (std::uint64_t{up} << 32) | low;
}

// Records with their keys, as the sort sees them: key[i] belongs to p[i]
// and moves with it.
struct RecordSequence {
  struct Value {
    ConformPoint record;
    std::uint64_t key;
  };
  ConformPoint *p;
  std::uint64_t *key;
  Value get(std::uint32_t i) const { return {p[i], key[i]}; }
  void put(std::uint32_t i, const Value &v) const {
    p[i] = v.record;
    key[i] = v.key;
  }
  static std::uint32_t keyOf(const Value &v) { return upper(v.key); }
  RecordSequence from(std::uint32_t begin) const {
    return {p + begin, key + begin};
  }
};

struct QuerySequence {
  using Value = QueryItem;
  QueryItem *items;
  Value get(std::uint32_t i) const { return items[i]; }
  void put(std::uint32_t i, const Value &v) const { items[i] = v; }
  static std::uint32_t keyOf(const Value &v) { return v.key; }
  QuerySequence from(std::uint32_t begin) const { return {items + begin}; }
};

// In-place most-significant-digit radix sort by key: the digit of bits
// [lowBit, lowBit + width) orders [0, n), whose higher bits are all equal.
template <typename Sequence>
void radixSort(const Sequence &s, std::uint32_t n, int lowBit, int width) {
  using Value = typename Sequence::Value;
  if (n <= kInsertionSortUpTo) {
    for (std::uint32_t i = 1; i < n; ++i) {
      const Value moving = s.get(i);
      const std::uint32_t k = Sequence::keyOf(moving);
      std::uint32_t j = i;
      for (; j > 0 && Sequence::keyOf(s.get(j - 1)) > k; --j) {
        s.put(j, s.get(j - 1));
      }
      s.put(j, moving);
    }
    return;
  }
  const std::uint32_t mask = (1u << width) - 1u;
  auto digit = [&](const Value &v) {
    return (Sequence::keyOf(v) >> lowBit) & mask;
  };
  std::uint32_t count[kDigitCount] = {};
  for (std::uint32_t i = 0; i < n; ++i) ++count[digit(s.get(i))];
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
      Value carried = s.get(i);
      std::uint32_t k = digit(carried);
      if (k == d) {
        ++next[d];
        continue;
      }
      // Carry the item out of place along its cycle: each one it displaces
      // is written once, where it belongs, until one belongs here.
      do {
        const std::uint32_t to = next[k]++;
        const Value displaced = s.get(to);
        s.put(to, carried);
        carried = displaced;
        k = digit(carried);
      } while (k != d);
      s.put(i, carried);
      ++next[d];
    }
  }
  if (lowBit == 0) return;
  const int lowerWidth = std::min(kDigitBits, lowBit);
  const int lowerBit = lowBit - lowerWidth;
  std::uint32_t begin = 0;
  for (std::uint32_t d = 0; d <= mask; ++d) {
    if (count[d] > 1) radixSort(s.from(begin), count[d], lowerBit, lowerWidth);
    begin += count[d];
  }
}

// Sorts [0, n) by key, whose values lie below 2^bits.
template <typename Sequence>
void radixSortKeys(const Sequence &s, std::uint32_t n, int bits) {
  const int width = std::min(kDigitBits, bits);
  radixSort(s, n, bits - width, width);
}

void sortRecordsByKey(ConformPoint *p, std::uint64_t *key, std::uint32_t n,
                      int bits) {
  radixSortKeys(RecordSequence{p, key}, n, bits);
}

void boundsOf(const ConformPoint *p, std::uint32_t n, double lo[3],
              double hi[3]) {
  for (int a = 0; a < 3; ++a) {
    lo[a] = kInfinity;
    hi[a] = -kInfinity;
  }
  for (std::uint32_t i = 0; i < n; ++i) {
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], p[i].position[a]);
      hi[a] = std::max(hi[a], p[i].position[a]);
    }
  }
}

void refineRuns(ConformPoint *p, std::uint64_t *key, std::uint32_t n);

// Records [0, n) share one cell: ordered anew along a curve over their own
// bounds, which always tells the lowest record from the highest, so every
// round splits them. When all sit at one position, the first delivered
// stands for them and the rest are set aside.
void refineCell(ConformPoint *p, std::uint64_t *key, std::uint32_t n) {
  double lo[3], hi[3];
  boundsOf(p, n, lo, hi);
  if (lo[0] == hi[0] && lo[1] == hi[1] && lo[2] == hi[2]) {
    std::uint32_t first = 0;
    for (std::uint32_t i = 1; i < n; ++i) {
      if (lower(key[i]) < lower(key[first])) first = i;
    }
    for (std::uint32_t i = 0; i < n; ++i) {
      if (i != first) key[i] = makeKey(kRepeatedKey, lower(key[i]));
    }
    return;
  }
  const Frame frame = makeFrame(lo, hi);
  for (std::uint32_t i = 0; i < n; ++i) {
    key[i] = makeKey(frameKey(frame, p[i].position), lower(key[i]));
  }
  sortRecordsByKey(p, key, n, kKeyBits);
  refineRuns(p, key, n);
}

// Refines every run of more than a leaf's records that share a key.
void refineRuns(ConformPoint *p, std::uint64_t *key, std::uint32_t n) {
  for (std::uint32_t begin = 0; begin < n;) {
    std::uint32_t end = begin + 1;
    while (end < n && upper(key[end]) == upper(key[begin])) ++end;
    if (end - begin > kLeafRecords) {
      refineCell(p + begin, key + begin, end - begin);
    }
    begin = end;
  }
}


void widen(NodeBox *box, const NodeBox &other) {
  for (int a = 0; a < 3; ++a) {
    box->lo[a] = std::min(box->lo[a], other.lo[a]);
    box->hi[a] = std::max(box->hi[a], other.hi[a]);
  }
}

// Leaf records as a box.
NodeBox leafBox(const NearestIndex &index, std::uint32_t node) {
  std::uint32_t begin, end;
  leafRange(index, node, &begin, &end);
  NodeBox box;
  boundsOf(index.records + begin, end - begin, box.lo, box.hi);
  return box;
}

}  // namespace

NearestLayout planNearest(std::size_t records, std::size_t queries) {
  NearestLayout layout{};
  layout.records = records;
  layout.orderOffset = 0;
  layout.keyOffset = roundUp(records * sizeof(std::uint32_t), 8);
  layout.nodeOffset = layout.keyOffset;
  const std::uint32_t leaves = leafCount(records);
  const std::size_t innerNodes = leaves > 0 ? leaves - 1 : 0;
  layout.queryOffset =
      roundUp(layout.nodeOffset + innerNodes * sizeof(NodeBox), 16);
  const std::size_t allowed = kBytesPerRecord * records;
  const std::size_t perQuery = sizeof(QueryItem) + sizeof(std::int32_t);
  if (records >= kOrderedQueriesFrom && queries > 1 &&
      allowed > layout.queryOffset) {
    std::size_t chunk = (allowed - layout.queryOffset) / perQuery;
    chunk = std::min(chunk, kMaxChunk);
    if (chunk >= kMinChunk) {
      // As many chunks as that takes, of equal length: no more memory
      // than they need.
      const std::size_t chunks = (queries + chunk - 1) / chunk;
      layout.chunk = (queries + chunks - 1) / chunks;
    }
  }
  layout.decisionOffset = layout.queryOffset + layout.chunk * sizeof(QueryItem);
  layout.bytes =
      std::max(layout.keyOffset + records * sizeof(std::uint64_t),
               layout.decisionOffset + layout.chunk * sizeof(std::int32_t));
  return layout;
}

void leafRange(const NearestIndex &index, std::uint32_t node,
               std::uint32_t *begin, std::uint32_t *end) {
  // Leaves of the deepest level come first along the curve, then those of
  // the level above it.
  const std::uint32_t leaf = node >= index.deepLeaves
                                 ? node - index.deepLeaves
                                 : node + index.leaves - index.deepLeaves;
  *begin = leaf * kLeafRecords;
  *end = std::min(*begin + kLeafRecords, index.indexed);
}

std::uint32_t curveKey(const NearestIndex &index, const double *p) {
  return frameKey(makeFrame(index.frameLo, index.frameHi), p);
}

void sortQueries(QueryItem *items, std::uint32_t count) {
  radixSortKeys(QuerySequence{items}, count, kKeyBits);
}

void buildNearest(NearestIndex *index, ConformPoint *records,
                  std::uint32_t count, double radius,
                  const NearestLayout &layout, unsigned char *block) {
  auto *order = reinterpret_cast<std::uint32_t *>(block + layout.orderOffset);
  auto *key = reinterpret_cast<std::uint64_t *>(block + layout.keyOffset);
  index->records = records;
  index->radiusSquared = radius * radius;
  // NaN compares false: such a radius takes nothing, as the literal rule.
  index->limit = std::min(std::max(index->radiusSquared, kCoincidentSquared),
                          std::numeric_limits<double>::max());

  // The frame: the finite records' bounds.
  double lo[3] = {kInfinity, kInfinity, kInfinity};
  double hi[3] = {-kInfinity, -kInfinity, -kInfinity};
  std::uint32_t finite = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!isFinitePosition(records[i].position)) continue;
    ++finite;
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], records[i].position[a]);
      hi[a] = std::max(hi[a], records[i].position[a]);
    }
  }
  const Frame frame = makeFrame(lo, hi);
  for (int a = 0; a < 3; ++a) {
    index->frameLo[a] = lo[a];
    index->frameHi[a] = hi[a];
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t k = isFinitePosition(records[i].position)
                                ? frameKey(frame, records[i].position)
                                : kNonFiniteKey;
    key[i] = makeKey(k, i);
  }
  sortRecordsByKey(records, key, count, kKeyBits + 2);
  refineRuns(records, key, finite);

  // Repeated positions after the records the tree holds; the order of the
  // rest stays.
  std::uint32_t kept = 0;
  for (std::uint32_t i = 0; i < finite; ++i) {
    if (upper(key[i]) == kRepeatedKey) continue;
    if (i != kept) {
      std::swap(records[kept], records[i]);
      std::swap(key[kept], key[i]);
    }
    ++kept;
  }

  // The first record of each kind of position in delivery order.
  for (int k = 0; k < kPositionKinds; ++k) {
    index->classSlot[k] = kNoRecord;
    index->classOrder[k] = 0;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    const int kind = i < finite ? 0 : positionKind(records[i].position);
    if (kind < 0) continue;
    const std::uint32_t delivered = lower(key[i]);
    if (index->classSlot[kind] == kNoRecord ||
        delivered < index->classOrder[kind]) {
      index->classSlot[kind] = static_cast<std::int32_t>(i);
      index->classOrder[kind] = delivered;
    }
  }

  // The delivery order of the slots the tree holds; the keys' room then
  // takes the nodes.
  for (std::uint32_t i = 0; i < kept; ++i) order[i] = lower(key[i]);
  index->order = order;
  index->indexed = kept;
  index->leaves = leafCount(kept);
  std::uint32_t deep = 1;
  while (index->leaves > 0 && deep <= (2 * index->leaves - 1) / 2) deep *= 2;
  index->deepLeaves = deep;

  auto *nodes = reinterpret_cast<NodeBox *>(block + layout.nodeOffset);
  index->nodes = nodes;
  // Node h's box sits at nodes[h - 1]; children come before their parent.
  for (std::uint32_t h = index->leaves; h-- > 1;) {
    NodeBox box = 2 * h < index->leaves ? nodes[2 * h - 1]
                                        : leafBox(*index, 2 * h);
    widen(&box, 2 * h + 1 < index->leaves ? nodes[2 * h]
                                          : leafBox(*index, 2 * h + 1));
    nodes[h - 1] = box;
  }
}

}  // namespace ql
