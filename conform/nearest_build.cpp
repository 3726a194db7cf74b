// Building the conform's index: the block's layout, the records ordered
// along the curve, the kinds of positions the tree does not hold, the
// tree read off the curve order (refined wherever a cell is crowded), and
// the grids that decide most queries without it (dense, sparse over a
// surface, or in a flat background's own frame).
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
// buffers (bench: BM_ConformSearch at n 1000 and 10000).
constexpr std::size_t kOrderedQueriesFrom = 8192;
// A chunk shorter than this orders too few queries to pay for it (only a
// background of a few thousand records leaves so little room).
constexpr std::size_t kMinChunk = 256;
// Every chunk's queries sweep the whole tree once, so fewer and longer
// chunks cost less; a chunk is otherwise as long as the memory allowed
// leaves room for (bench: BM_ConformSearch at n 1000000, two chunks).
constexpr std::size_t kMaxChunk = std::size_t{1} << 20;

constexpr int kKeyBits = 3 * kAxisBits;
// Above every curve key: records with a coordinate that is not finite sort
// after the tree's.
constexpr std::uint32_t kNonFiniteKey = 1u << kKeyBits;
// Queries are ordered finer, 2^21 cells along each axis: the queries of a
// crowded cell then still come in curve order (bench: cluster, blobs).
constexpr int kQueryAxisBits = 21;
constexpr int kQueryKeyBits = 3 * kQueryAxisBits;
// Below this many records the tree alone is quick.
constexpr std::size_t kGridFrom = 64;
// A cell of more records than this, about four times a uniform cloud's,
// is crowded.
constexpr std::uint32_t kCrowdedCell = 12;

// Radix digits of the in-place sort: 512 buckets keep every bucket's
// write position cached and each level's counters small on the stack; a
// bucket this small is finished by sortSmall (bench: every family's build
// is in its module time).
constexpr int kDigitBits = 9;
constexpr std::uint32_t kInsertionSortUpTo = 24;
// A digit that ends where the keys need no finer order (see radixSort)
// may be one bit wider, so that it ends exactly there: over a uniform
// cloud of 10^6 records the second digit then ends at the grid's cells.
constexpr int kWidestDigitBits = kDigitBits + 1;
constexpr std::uint32_t kWidestDigitCount = 1u << kWidestDigitBits;
// Keys ordered to the last bit.
constexpr int kEveryBit = 0;

std::size_t roundUp(std::size_t bytes, std::size_t to) {
  return (bytes + to - 1) / to * to;
}

// Sets the frame's extent and the scales that go with it.
void setExtent(CurveFrame *f, double extent) {
  f->extent = extent;
  f->scale = 0.0;
  f->prescale = 1.0;
  if (extent > 0.0) {
    f->scale = 1.0 / extent;
    if (f->scale == kInfinity) {
      f->prescale = 0x1p1023;
      f->scale = 1.0 / (extent * f->prescale);
    }
  }
}

// The frame over bounds lo..hi: a common extent for every axis, the
// widest one's; a span too wide for a double is measured in halves.
CurveFrame makeFrame(const double lo[3], const double hi[3]) {
  CurveFrame f{{lo[0], lo[1], lo[2]}, 0.0, false, 0.0, 1.0};
  for (int a = 0; a < 3; ++a) {
    if (!std::isfinite(hi[a] - lo[a])) f.halved = true;
  }
  double widest = 0.0;
  for (int a = 0; a < 3; ++a) {
    const double extent = f.halved ? hi[a] * 0.5 - lo[a] * 0.5 : hi[a] - lo[a];
    if (extent > widest) widest = extent;
  }
  setExtent(&f, widest);
  return f;
}

std::uint32_t frameKey(const CurveFrame &frame, const double *p) {
  std::uint32_t cell[3];
  curveCells(frame, p, kAxisBits, cell);
  return gridCell(cell[0], cell[1], cell[2]);
}

// A record's key in the frame; a record not finite sorts after all others.
std::uint32_t recordKey(const CurveFrame &frame, const ConformPoint &record) {
  return isFinitePosition(record.position) ? frameKey(frame, record.position)
                                           : kNonFiniteKey;
}

// Records with their keys and delivery indices, as the sort sees them:
// key[i] and order[i] belong to p[i] and move with it.
struct RecordSequence {
  struct Value {
    ConformPoint record;
    std::uint32_t key;
    std::uint32_t order;
  };
  ConformPoint *p;
  std::uint32_t *key;
  std::uint32_t *order;
  Value get(std::uint32_t i) const { return {p[i], key[i], order[i]}; }
  void put(std::uint32_t i, const Value &v) const {
    p[i] = v.record;
    key[i] = v.key;
    order[i] = v.order;
  }
  using Key = std::uint32_t;
  static Key keyOf(const Value &v) { return v.key; }
  RecordSequence from(std::uint32_t begin) const {
    return {p + begin, key + begin, order + begin};
  }
  void swap(std::uint32_t i, std::uint32_t j) const {
    const Value v = get(i);
    put(i, get(j));
    put(j, v);
  }
};

struct QuerySequence {
  using Value = QueryItem;
  QueryItem *items;
  Value get(std::uint32_t i) const { return items[i]; }
  void put(std::uint32_t i, const Value &v) const { items[i] = v; }
  using Key = std::uint64_t;
  static Key keyOf(const Value &v) { return v.key; }
  QuerySequence from(std::uint32_t begin) const { return {items + begin}; }
};

// The digit for a bucket of n items: about as many values as items, at
// least 16 and at most 2^kDigitBits. Every digit's counters are cleared and
// summed, so a digit much wider than its bucket costs more than its
// items: over a surface a second-level bucket holds a few hundred records
// (bench: sphere, the record sort 0.8 times as long as with 512 values
// throughout).
constexpr int kLeastDigitBits = 4;
int digitBitsFor(std::uint32_t n) {
  int bits = kLeastDigitBits;
  while (bits < kDigitBits && (std::uint32_t{1} << bits) < n) ++bits;
  return bits;
}

// Sorts a bucket of n <= kInsertionSortUpTo items by key, keeping items
// of equal keys in their order. Records (32-bit keys) are ranked: each
// key with its place below it, one 64-bit number, is counted against
// every other without a jump, and the records are moved once, through a
// copy. Over a uniform cloud the second digit leaves buckets of about
// four records, whose insertion exits on random keys were mispredicted
// (bench: cube, sphere: the record sort 0.85 of its time). Queries
// (63-bit keys) are inserted.
template <typename Sequence>
inline void sortSmall(const Sequence &s, std::uint32_t n) {
  using Value = typename Sequence::Value;
  static_assert(kInsertionSortUpTo <= 32, "a place takes five bits");
  if constexpr (sizeof(typename Sequence::Key) <= sizeof(std::uint32_t)) {
    std::uint64_t item[kInsertionSortUpTo];
    for (std::uint32_t i = 0; i < n; ++i) {
      item[i] = std::uint64_t{Sequence::keyOf(s.get(i))} << 5 | i;
    }
    std::uint32_t rank[kInsertionSortUpTo];
    std::uint32_t moved = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
      std::uint32_t r = 0;
      for (std::uint32_t j = 0; j < n; ++j) {
        r += static_cast<std::uint32_t>(item[j] < item[i]);
      }
      rank[i] = r;
      moved |= r ^ i;
    }
    if (moved == 0) return;
    Value copy[kInsertionSortUpTo];
    for (std::uint32_t i = 0; i < n; ++i) copy[rank[i]] = s.get(i);
    for (std::uint32_t i = 0; i < n; ++i) s.put(i, copy[i]);
  } else {
    for (std::uint32_t i = 1; i < n; ++i) {
      const Value moving = s.get(i);
      const auto k = Sequence::keyOf(moving);
      std::uint32_t j = i;
      for (; j > 0 && Sequence::keyOf(s.get(j - 1)) > k; --j) {
        s.put(j, s.get(j - 1));
      }
      s.put(j, moving);
    }
  }
}

// The width of the digit below bit `lowBit`: the one that ends exactly at
// `orderedFrom` when that lies within reach, otherwise `width`.
int landedWidth(int width, int lowBit, int orderedFrom) {
  if (orderedFrom > kEveryBit && lowBit > orderedFrom &&
      lowBit - orderedFrom <= kWidestDigitBits) {
    return lowBit - orderedFrom;
  }
  return width;
}

// Sorts [0, n), whose keys agree from bit `highBit` up, by key from bit
// orderedFrom up (see radixSort), through `room`: the items are copied
// there, their keys with their places (8 bytes each) are sorted from the
// lowest digit up, each digit stable, and the items are gathered back in
// that order once. The room holds n items and twice n keys. Over a
// surface a second-level bucket still takes two digits, and moving every
// 40-byte item at each of them cost more than sorting the keys alone
// (bench: sphere at 10^6, the record sort 168 to 118 million
// instructions, the build 368 to 341). A run that agrees on every bit from
// orderedFrom up and holds more than kInsertionSortUpTo is then sorted to the
// last bit, as radixSort leaves it.
template <typename Sequence>
void gatherSort(const Sequence &s, std::uint32_t n, int highBit,
                int orderedFrom, typename Sequence::Value *room) {
  using Value = typename Sequence::Value;
  static_assert(sizeof(typename Sequence::Key) <= sizeof(std::uint32_t),
                "a key and its place share 64 bits");
  static_assert(alignof(Value) >= alignof(std::uint64_t), "keys follow items");
  // The narrowest digit that orders the 16 bits of a sphere's
  // second-level bucket at 10^6 in two passes (bench: sphere): its
  // counters are cleared and summed at little cost for a few thousand.
  constexpr int kPassBits = 8;
  constexpr std::uint32_t kPassCount = 1u << kPassBits;
  auto *keyed = reinterpret_cast<std::uint64_t *>(room + n);
  std::uint64_t *other = keyed + n;
  for (std::uint32_t i = 0; i < n; ++i) {
    room[i] = s.get(i);
    keyed[i] = std::uint64_t{Sequence::keyOf(room[i])} << 32 | i;
  }
  for (int low = orderedFrom; low < highBit; low += kPassBits) {
    const int shift = 32 + low;
    const std::uint32_t mask = (1u << std::min(kPassBits, highBit - low)) - 1u;
    std::uint32_t count[kPassCount];
    std::fill(count, count + mask + 1, 0u);
    for (std::uint32_t i = 0; i < n; ++i) {
      ++count[static_cast<std::uint32_t>(keyed[i] >> shift) & mask];
    }
    // A digit every key shares orders nothing.
    if (count[static_cast<std::uint32_t>(keyed[0] >> shift) & mask] == n) {
      continue;
    }
    std::uint32_t sum = 0;
    for (std::uint32_t d = 0; d <= mask; ++d) {
      const std::uint32_t held = count[d];
      count[d] = sum;
      sum += held;
    }
    for (std::uint32_t i = 0; i < n; ++i) {
      other[count[static_cast<std::uint32_t>(keyed[i] >> shift) & mask]++] =
          keyed[i];
    }
    std::swap(keyed, other);
  }
  // Runs that long are rare: one look a key finds whether there is one.
  bool longRun = false;
  if (orderedFrom > kEveryBit && n > kInsertionSortUpTo) {
    const int shift = 32 + orderedFrom;
    for (std::uint32_t i = kInsertionSortUpTo; i < n; ++i) {
      longRun |= keyed[i] >> shift == keyed[i - kInsertionSortUpTo] >> shift;
    }
  }
  if (longRun) {
    const int shift = 32 + orderedFrom;
    for (std::uint32_t begin = 0; begin < n;) {
      std::uint32_t end = begin + 1;
      while (end < n && keyed[end] >> shift == keyed[begin] >> shift) ++end;
      if (end - begin > kInsertionSortUpTo) {
        std::sort(keyed + begin, keyed + end);
      }
      begin = end;
    }
  }
  for (std::uint32_t i = 0; i < n; ++i) {
    s.put(i, room[static_cast<std::uint32_t>(keyed[i])]);
  }
}

// Most-significant-digit radix sort by key, in place: the digit of bits
// [lowBit, lowBit + width) orders [0, n), whose higher bits are all equal.
// Keys need ordering only from bit `orderedFrom` up (kEveryBit: to the
// last bit): a bucket whose items agree on all those bits is left as it is
// when it holds at most kInsertionSortUpTo; a larger one is still sorted
// to the last bit. The digits land on orderedFrom, so such a bucket is
// exactly a run of keys equal from that bit up. The bits read are the
// cells of the grid that serves (the dense one, or over a crowded one the
// sparse grid's finest), and the tree splits only ranges of more than a
// leaf's records, which never lie within a bucket so small (bench: cube
// and lattice at 10^6, some 260 000 buckets of about four records ranked
// and moved for nothing: 9 x 10^7 instructions, about a twentieth of the
// search; the sphere and the plane, 8 x 10^7 more).
//
// A bucket of at most `roomCount` items is copied to `room` and written
// back to the places of its digits in order: no write waits for another,
// where carrying each displaced item on along its cycle made every step
// wait for the load of the one before. Below the first digit the buckets
// lie in the cache and that wait was most of their cost (bench: cube and
// sphere, the index's build 48 and 70 ms to 37 and 61; the first digit's
// bucket, the whole background, never fits). The room is scratch: its
// contents are left undefined.
template <typename Sequence>
void radixSort(const Sequence &s, std::uint32_t n, int lowBit, int width,
               int orderedFrom, typename Sequence::Value *room = nullptr,
               std::uint32_t roomCount = 0) {
  using Value = typename Sequence::Value;
  if (n <= kInsertionSortUpTo) {
    sortSmall(s, n);
    return;
  }
  if constexpr (sizeof(typename Sequence::Key) <= sizeof(std::uint32_t)) {
    if (lowBit > orderedFrom &&
        n <= roomCount / (sizeof(Value) + 2 * sizeof(std::uint64_t)) *
                 sizeof(Value)) {
      gatherSort(s, n, lowBit + width, orderedFrom, room);
      return;
    }
  }
  const std::uint32_t mask = (1u << width) - 1u;
  auto digit = [&](const Value &v) {
    return static_cast<std::uint32_t>(Sequence::keyOf(v) >> lowBit) & mask;
  };
  std::uint32_t count[kWidestDigitCount];
  std::fill(count, count + mask + 1, 0u);
  for (std::uint32_t i = 0; i < n; ++i) ++count[digit(s.get(i))];
  std::uint32_t next[kWidestDigitCount];
  std::uint32_t end[kWidestDigitCount];
  std::uint32_t sum = 0;
  for (std::uint32_t d = 0; d <= mask; ++d) {
    next[d] = sum;
    sum += count[d];
    end[d] = sum;
  }
  if (n <= roomCount) {
    for (std::uint32_t i = 0; i < n; ++i) room[i] = s.get(i);
    for (std::uint32_t i = 0; i < n; ++i) {
      s.put(next[digit(room[i])]++, room[i]);
    }
  } else {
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
  }
  if (lowBit == 0) return;
  // The digit that ends at orderedFrom leaves its small buckets; below it
  // a bucket is one of more than kInsertionSortUpTo, sorted to the end.
  const bool ordered = lowBit == orderedFrom;
  std::uint32_t begin = 0;
  for (std::uint32_t d = 0; d <= mask; ++d) {
    const std::uint32_t held = count[d];
    if (held > kInsertionSortUpTo) {
      const int lowerWidth = landedWidth(std::min(digitBitsFor(held), lowBit),
                                         lowBit, orderedFrom);
      radixSort(s.from(begin), held, lowBit - lowerWidth, lowerWidth,
                orderedFrom, room, roomCount);
    } else if (held > 1 && !ordered) {
      sortSmall(s.from(begin), held);
    }
    begin += held;
  }
}

// Sorts [0, n) by key, whose values lie below 2^bits, from bit orderedFrom
// up (see radixSort).
template <typename Sequence>
void radixSortKeys(const Sequence &s, std::uint32_t n, int bits,
                   int orderedFrom, typename Sequence::Value *room = nullptr,
                   std::uint32_t roomCount = 0) {
  const int width = landedWidth(std::min(kDigitBits, bits), bits, orderedFrom);
  radixSort(s, n, bits - width, width, orderedFrom, room, roomCount);
}

// The bounds of the finite records of [0, n), and how many there are.
// kAllFinite: every record of [0, n) is known to be finite (the tree's
// slots), and none is classified (bench: cube, sphere, a third of the
// instructions of the tree's reading its leaves).
template <bool kAllFinite = false>
std::uint32_t boundsOf(const ConformPoint *p, std::uint32_t n, double lo[3],
                       double hi[3]) {
  // x and y as one pair, z alone: minpd(v, lo) is v < lo ? v : lo and
  // maxpd(v, hi) is v > hi ? v : hi, std::min's and std::max's choices,
  // so that -0 and +0 land alike (bench: cube, 0.75 of the time of three
  // comparisons per record).
  __m128d loXY = _mm_set1_pd(kInfinity), hiXY = _mm_set1_pd(-kInfinity);
  __m128d loZ = loXY, hiZ = hiXY;
  std::uint32_t finite = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    const double *v = p[i].position;
    if (!kAllFinite && !isFinitePosition(v)) continue;
    ++finite;
    const __m128d xy = _mm_loadu_pd(v);
    const __m128d z = _mm_load_sd(v + 2);
    loXY = _mm_min_pd(xy, loXY);
    hiXY = _mm_max_pd(xy, hiXY);
    loZ = _mm_min_sd(z, loZ);
    hiZ = _mm_max_sd(z, hiZ);
  }
  _mm_storeu_pd(lo, loXY);
  _mm_storeu_pd(hi, hiXY);
  lo[2] = _mm_cvtsd_f64(loZ);
  hi[2] = _mm_cvtsd_f64(hiZ);
  return finite;
}

// Slots [0, n) share one curve key. When they all sit at one position, the
// first delivered moves to the front and stands for them (a point leaf:
// true). Otherwise they are ordered anew along a curve over their own
// bounds, which always tells the lowest record of the widest axis from the
// highest, so every round splits them.
bool refineCell(const RecordSequence &s, std::uint32_t n) {
  double lo[3], hi[3];
  boundsOf<true>(s.p, n, lo, hi);
  if (lo[0] == hi[0] && lo[1] == hi[1] && lo[2] == hi[2]) {
    std::uint32_t first = 0;
    for (std::uint32_t i = 1; i < n; ++i) {
      if (s.order[i] < s.order[first]) first = i;
    }
    if (first != 0) s.swap(0, first);
    return true;
  }
  const CurveFrame frame = makeFrame(lo, hi);
  for (std::uint32_t i = 0; i < n; ++i)
    s.key[i] = frameKey(frame, s.p[i].position);
  radixSortKeys(s, n, kKeyBits, kEveryBit);
  return false;
}

// The records' bounds of a range of slots.
struct Box {
  double lo[3], hi[3];
};

Box boxOf(const ConformPoint *p, std::uint32_t n) {
  Box box;
  boundsOf<true>(p, n, box.lo, box.hi);
  return box;
}

// Builds the tree over slots [0, n) into `nodes` (room for `room`),
// depth first with the lower child first, so a lower child that is a node
// is always the next node. Each range hands its bounds up to its parent,
// so a node's planes come from its children's bounds and every record is
// read once at its leaf, not once per level (bench: every family's build
// is in its module time).
class TreeBuilder {
 public:
  TreeBuilder(const RecordSequence &s, KdNode *nodes) : s_(s), nodes_(nodes) {}

  std::size_t used() const { return used_; }

  // The kind of the child over slots [begin, end), `room` nodes allowed
  // to it and its children; *box gets its records' bounds.
  std::uint32_t build(std::uint32_t begin, std::uint32_t end, int depth,
                      std::size_t room, Box *box) {
    const std::uint32_t count = end - begin;
    const RecordSequence part = s_.from(begin);
    if (count <= kLeafRecords || depth >= kMaxDepth || room == 0) {
      *box = boxOf(part.p, count);
      return kLeafChild;
    }
    // Refining orders the range by keys of its own; once its subtree is
    // built they are put back, so that every key stays the curve's (the
    // sparse grid is read from them after the tree).
    const std::uint32_t curveKey = part.key[0];
    bool refined = false;
    while (part.key[0] == part.key[count - 1]) {
      refined = true;
      if (refineCell(part, count)) {
        std::fill(part.key, part.key + count, curveKey);
        *box = boxOf(part.p, 1);
        return kPointChild;
      }
    }
    // The highest bit in which the range's keys differ: sorted, they
    // share every bit above it, and it is clear below the split.
    const std::uint32_t differ = part.key[0] ^ part.key[count - 1];
    int bit = 31;
    while (!(differ >> bit & 1u)) --bit;
    const std::uint32_t *first = std::partition_point(
        part.key, part.key + count,
        [bit](std::uint32_t k) { return !(k >> bit & 1u); });
    const auto split = static_cast<std::uint32_t>(first - part.key);
    const auto axis = static_cast<std::uint32_t>(bit % 3);
    const std::size_t self = used_++;
    // A range's share of the node room goes with its share of the records,
    // so that records late in the curve find room as well as early ones.
    const std::size_t left = room - 1;
    const auto lowerRoom =
        static_cast<std::size_t>(static_cast<double>(left) * split / count);
    Box lower, upper;
    const std::uint32_t lowerKind =
        build(begin, begin + split, depth + 1, lowerRoom, &lower);
    const std::size_t upperNode = used_;
    const std::uint32_t upperKind =
        build(begin + split, end, depth + 1, left - lowerRoom, &upper);
    nodes_[self] = {
        lower.hi[axis],
        upper.lo[axis],
        begin + split,
        upperKind == kNodeChild ? static_cast<std::uint32_t>(upperNode) : 0u,
        axis | lowerKind << 2 | upperKind << 4,
        floatAtOrBelow(lower.lo[axis]),
        floatAtOrAbove(upper.hi[axis]),
        0};
    for (int a = 0; a < 3; ++a) {
      box->lo[a] = std::min(lower.lo[a], upper.lo[a]);
      box->hi[a] = std::max(lower.hi[a], upper.hi[a]);
    }
    if (refined) std::fill(part.key, part.key + count, curveKey);
    return kNodeChild;
  }

 private:
  const RecordSequence &s_;
  KdNode *nodes_;
  std::size_t used_ = 0;
};

// Builds the tree over slots [0, n); returns the root's kind.
std::uint32_t buildTree(const RecordSequence &s, std::uint32_t n, KdNode *nodes,
                        std::size_t room, std::size_t *usedNodes) {
  TreeBuilder builder(s, nodes);
  Box box;
  const std::uint32_t rootKind = builder.build(0, n, 0, room, &box);
  *usedNodes = builder.used();
  return rootKind;
}

// Doubles as integers in the same order (NaN aside; -0 just below +0).
std::uint64_t orderedBits(double v) {
  std::uint64_t u;
  std::memcpy(&u, &v, sizeof u);
  return (u >> 63) ? ~u : (u | 0x8000000000000000ull);
}

double fromOrderedBits(std::uint64_t k) {
  const std::uint64_t u = (k >> 63) ? (k & 0x7FFFFFFFFFFFFFFFull) : ~k;
  double v;
  std::memcpy(&v, &u, sizeof v);
  return v;
}

// The least finite coordinate at which `reaches`, false below it and
// true at the largest double, turns true (a cell function never falls as
// the coordinate rises, so halving the doubles finds where it reaches a
// cell).
template <typename Reaches>
double leastReaching(Reaches reaches) {
  std::uint64_t low = orderedBits(-std::numeric_limits<double>::max());
  std::uint64_t high = orderedBits(std::numeric_limits<double>::max());
  if (reaches(fromOrderedBits(low))) return fromOrderedBits(low);
  // reaches(low) is false and reaches(high) is true.
  while (high - low > 1) {
    const std::uint64_t middle = low + (high - low) / 2;
    if (reaches(fromOrderedBits(middle))) {
      high = middle;
    } else {
      low = middle;
    }
  }
  return fromOrderedBits(high);
}

// The least finite coordinate whose cell of the level's grid along `axis`
// is `cell` or above.
double gridFace(const CurveFrame &frame, int axis, int level,
                std::uint32_t cell) {
  return leastReaching([&](double v) {
    return (curveCell(frame, axis, v, kAxisBits) >> (kAxisBits - level)) >=
           cell;
  });
}

// The faces of the grid at grid->level over `frame`.
void findFaces(CurveGrid *grid, const CurveFrame &frame) {
  const std::uint32_t side = 1u << grid->level;
  for (int a = 0; a < 3; ++a) {
    grid->faces[a][0] = -kInfinity;
    for (std::uint32_t i = 1; i < side; ++i) {
      grid->faces[a][i] = gridFace(frame, a, grid->level, i);
    }
    grid->faces[a][side] = kInfinity;
  }
}

// Whether a grid whose cells hold `crowded` of the `finite` records in
// cells of more than kCrowdedCell (crowdedRecords) is crowded. Records on a
// surface, a line or in a dense cluster crowd a few cells and leave the
// rest empty: the grid then decides few queries and the tree takes them
// all (bench: sphere, plane, blobs).
bool crowdedGrid(std::uint32_t crowded, std::uint32_t finite) {
  return crowded > finite / 2;
}

// The grid's cell starts from the sorted keys of slots [0, finite), and
// its faces; no grid at level 0.
void buildGrid(CurveGrid *grid, const CurveFrame &frame, int level,
               const std::uint32_t *key, std::uint32_t finite,
               std::uint32_t *start) {
  grid->level = level;
  grid->start = start;
  grid->occupied = nullptr;
  grid->occupiedStart = nullptr;
  if (level == 0) return;
  const std::uint32_t cells = 1u << (3 * level);
  const int shift = kKeyBits - 3 * level;
  std::uint32_t cell = 0;
  for (std::uint32_t i = 0; i < finite; ++i) {
    for (const std::uint32_t c = key[i] >> shift; cell <= c; ++cell) {
      start[cell] = i;
    }
  }
  for (; cell <= cells; ++cell) start[cell] = finite;
  findFaces(grid, frame);
}

// Records per occupied cell of the finer sparse grid, at least: fewer
// take the coarser one. A uniform cloud just too crowded for its dense
// grid (bench: cube at QL_BENCH_N=500000, 15 records a dense cell, before
// such a cloud took the next level, see kFinerFrom) then got cells of
// about two records: 0.5 s for 10^6 queries, where the tree
// alone took 0.73 to 1.05 and the finer grid's quarter-record cells 0.9.
constexpr std::uint32_t kSparseRecords = 2;

// The finest level a sparse grid over a crowded dense one of `denseLevel`
// tries (buildSparseGrid).
int sparseFinestLevel(int denseLevel) {
  return std::min(denseLevel + 2, kMaxGridLevel);
}

// A sparse grid four times finer than the dense one that was crowded
// (level `denseLevel`), or, when that one is crowded as well or needs
// more room, twice as fine: a surface's records then fill about a fourth
// of its cells with about as many records each as a uniform cloud's
// dense grid (bench: sphere). A flat background has taken the flat grid
// before this one is tried; over one too thick for it, whose queries lie
// farther from it than its records from each other, the cells are
// crowded at both levels and the tree serves better (bench: plane, its
// decisions 1.3 times as long with the finer grid). Built from the curve
// keys of the finite records after the tree, in [room, roomEnd), which
// may run on over the keys themselves (they serve no more): the occupied
// cells' mask lies before them, and the cells' first slots are written
// behind the pass that reads them (the k-th occupied cell starts at or
// after the k-th record). With the keys' room shut to it the sphere's
// finer grid missed its room by 3 % at 7 x 10^5 records, the coarser one
// was crowded, and the tree took every query (bench: sphere at
// QL_BENCH_N=700000, 1.3 times its time at 8 x 10^5). The group starts
// go in `start`, the dense grid's room. The bytes it takes, or 0 with no
// grid.
std::size_t buildSparseGrid(CurveGrid *grid, const CurveFrame &frame,
                            int denseLevel, const std::uint32_t *key,
                            std::uint32_t finite, std::uint32_t *start,
                            unsigned char *room, const unsigned char *roomEnd) {
  if (finite == 0) return 0;
  const auto *keys = reinterpret_cast<const unsigned char *>(key);
  const int finest = sparseFinestLevel(denseLevel);
  for (int level = finest; level >= finest - 1 && level >= 3; --level) {
    const int shift = kKeyBits - 3 * level;
    // Cells and crowded records counted without a jump per cell: a loop
    // per cell left a mispredicted exit for each (bench: sphere, about
    // 3 ms of its build at 10^6).
    std::uint32_t cells = 1;
    std::uint32_t crowded = 0;
    std::uint32_t runStart = 0;
    std::uint32_t previous = key[0] >> shift;
    for (std::uint32_t i = 1; i < finite; ++i) {
      const std::uint32_t c = key[i] >> shift;
      const bool ends = c != previous;
      const std::uint32_t held = i - runStart;
      crowded += ends && held > kCrowdedCell ? held : 0u;
      runStart = ends ? i : runStart;
      cells += ends ? 1u : 0u;
      previous = c;
    }
    if (finite - runStart > kCrowdedCell) crowded += finite - runStart;
    if (crowdedGrid(crowded, finite)) continue;
    // Cells holding fewer records than a uniform cloud's dense grid leave
    // the block too small to vouch for its best record.
    if (level == finest && cells > finite / kSparseRecords) continue;
    const std::size_t groups = std::size_t{1} << (3 * level - kGroupBits);
    const std::size_t maskBytes = groups * sizeof(std::uint64_t);
    const std::size_t bytes =
        maskBytes + (std::size_t{cells} + 2) * sizeof(std::uint32_t);
    if (bytes > static_cast<std::size_t>(roomEnd - room) || keys < room ||
        maskBytes > static_cast<std::size_t>(keys - room)) {
      continue;
    }
    auto *occupied = reinterpret_cast<std::uint64_t *>(room);
    auto *occupiedStart = reinterpret_cast<std::uint32_t *>(room + maskBytes);
    std::fill(occupied, occupied + groups, 0ull);
    // Every record writes its slot where its cell's first would go and
    // marks its cell; only a cell's first moves on (no jump per cell, as
    // above). The cell before is kept: its key may lie where a first slot
    // went, and a record's slot is written at or before its own key.
    std::uint32_t k = 0;
    previous = ~(key[0] >> shift);
    for (std::uint32_t i = 0; i < finite; ++i) {
      const std::uint32_t c = key[i] >> shift;
      occupiedStart[k] = i;
      k += c != previous ? 1u : 0u;
      previous = c;
      occupied[c >> kGroupBits] |= 1ull << (c & ((1u << kGroupBits) - 1u));
    }
    // An empty cell after the last occupied one reads the two past it.
    occupiedStart[k] = finite;
    occupiedStart[k + 1] = finite;
    std::uint32_t before = 0;
    for (std::size_t g = 0; g < groups; ++g) {
      start[g] = before;
      before += bitCount(occupied[g]);
    }
    grid->level = level;
    grid->start = start;
    grid->occupied = occupied;
    grid->occupiedStart = occupiedStart;
    findFaces(grid, frame);
    return bytes;
  }
  return 0;
}

// Flat grids: cells of about this many records; the 3 x 3 block then
// holds about 36, and lies at least two record spacings beyond the query
// along the slab (bench: plane, 0.9 of the time with two records a cell,
// whose starts also take twice the room).
constexpr double kFlatRecords = 4.0;
// The slab is this many times thinner than a cell, at least: a query h
// off it is then vouched for while its nearest record lies within the
// block's margin less about h times the slab's thickness (bench: plane,
// queries up to ten record spacings off it).
constexpr double kFlatThinness = 16.0;

// The side of a flat grid's cells over `finite` records spanning [lo, hi]
// along u and v (lo[0] .. hi[1]).
double flatCellSide(const double lo[2], const double hi[2],
                    std::uint32_t finite) {
  return std::sqrt((hi[0] - lo[0]) * (hi[1] - lo[1]) / (finite / kFlatRecords));
}

// Whether a slab `thickness` thick is thin enough for cells of `side`.
bool thinEnough(double thickness, double side) {
  return side > 0.0 && thickness <= side / kFlatThinness;
}
// Cells along u or v, at most: a background far longer than it is wide
// (a line) is no slab.
constexpr double kFlatMaxSide = 16384.0;
// The records the slab's axes are estimated from, about.
constexpr std::uint32_t kFlatSample = 4096;
// Turns of the axes along the slab tried in each of three rounds, each
// round over the span between the last one's best turn's neighbours: a
// square's records then fill the cells along their edges (bench:
// plane_far, queries beyond the plane's edges find records in their
// block).
constexpr int kFlatTurns = 16;
// A sample of the records this many times as thick as a flat grid could
// take, cells sized from its own spread, is no slab (its cells are
// estimated from the sample, whose spread is about the records').
constexpr double kSampleThickness = 2.0;

// The principal axes of a sample of the finite records [0, finite), the
// least spread last, by Jacobi rotations of their covariance, each scaled
// to unit length, and the sample's mean; g->shrink is NaN when the
// spread overflows. Any axes and centre would give the same decisions
// (the bound allows for the frame's stretch); these make a flat
// background's slab thin.
void slabFrame(const ConformPoint *p, std::uint32_t finite, FlatGrid *g) {
  const std::uint32_t step = std::max<std::uint32_t>(1, finite / kFlatSample);
  double mean[3] = {0.0, 0.0, 0.0};
  std::uint32_t n = 0;
  for (std::uint32_t i = 0; i < finite; i += step, ++n) {
    for (int a = 0; a < 3; ++a) mean[a] += p[i].position[a];
  }
  for (int a = 0; a < 3; ++a) mean[a] /= n;
  double c[3][3] = {};
  for (std::uint32_t i = 0; i < finite; i += step) {
    double d[3];
    for (int a = 0; a < 3; ++a) d[a] = p[i].position[a] - mean[a];
    for (int a = 0; a < 3; ++a) {
      for (int b = 0; b < 3; ++b) c[a][b] += d[a] * d[b];
    }
  }
  // Records so far apart that their spread overflows are no slab.
  for (int a = 0; a < 3; ++a) {
    for (int b = 0; b < 3; ++b) {
      if (!std::isfinite(c[a][b])) {
        g->shrink = std::numeric_limits<double>::quiet_NaN();
        return;
      }
    }
  }
  // v's columns are the axes: c becomes v^T c v, diagonal.
  double v[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int sweep = 0; sweep < 32; ++sweep) {
    const double off =
        std::fabs(c[0][1]) + std::fabs(c[0][2]) + std::fabs(c[1][2]);
    if (!(off > 0.0)) break;
    for (int a = 0; a < 3; ++a) {
      for (int b = a + 1; b < 3; ++b) {
        if (c[a][b] == 0.0) continue;
        const double theta = 0.5 * std::atan2(2 * c[a][b], c[a][a] - c[b][b]);
        const double cs = std::cos(theta), sn = std::sin(theta);
        for (int k = 0; k < 3; ++k) {
          const double x = c[k][a], y = c[k][b];
          c[k][a] = cs * x + sn * y;
          c[k][b] = cs * y - sn * x;
        }
        for (int k = 0; k < 3; ++k) {
          const double x = c[a][k], y = c[b][k];
          c[a][k] = cs * x + sn * y;
          c[b][k] = cs * y - sn * x;
        }
        for (int k = 0; k < 3; ++k) {
          const double x = v[k][a], y = v[k][b];
          v[k][a] = cs * x + sn * y;
          v[k][b] = cs * y - sn * x;
        }
      }
    }
  }
  int column[3] = {0, 1, 2};
  std::sort(column, column + 3,
            [&c](int x, int y) { return c[x][x] > c[y][y]; });
  double axes[3][3];
  for (int r = 0; r < 3; ++r) {
    const int k = column[r];
    const double length =
        std::sqrt(v[0][k] * v[0][k] + v[1][k] * v[1][k] + v[2][k] * v[2][k]);
    for (int j = 0; j < 3; ++j) axes[r][j] = v[j][k] / length;
    g->centre[r] = mean[r];
  }
  // A sample far thicker than a grid over as many records could take is
  // no slab: such a background is turned away before the turns are tried
  // and without a pass over every record (bench: sphere, whose flat grid
  // is tried before its sparse one).
  {
    double lo[3] = {kInfinity, kInfinity, kInfinity};
    double hi[3] = {-kInfinity, -kInfinity, -kInfinity};
    for (std::uint32_t i = 0; i < finite; i += step) {
      double d[3];
      for (int a = 0; a < 3; ++a) d[a] = p[i].position[a] - mean[a];
      for (int r = 0; r < 3; ++r) {
        const double x =
            axes[r][0] * d[0] + axes[r][1] * d[1] + axes[r][2] * d[2];
        lo[r] = std::min(lo[r], x);
        hi[r] = std::max(hi[r], x);
      }
    }
    if (!thinEnough(hi[2] - lo[2],
                    kSampleThickness * flatCellSide(lo, hi, finite))) {
      g->shrink = std::numeric_limits<double>::quiet_NaN();
      return;
    }
  }
  // Along the slab the spread alone leaves the axes' turn open (any turn
  // of a square's): the turn whose box around the sample is least, found
  // to a few hundredths of a degree (kFlatTurns turns over a quarter
  // turn, then as many over the span between the best one's neighbours,
  // and again), so that few of the grid's cells lie beyond the records'
  // edges, where a query's block would hold none.
  // The two axes along the slab turned by `turn`, into along[0], along[1].
  auto turned = [&axes](double turn, double along[2][3]) {
    const double cs = std::cos(turn), sn = std::sin(turn);
    for (int j = 0; j < 3; ++j) {
      along[0][j] = cs * axes[0][j] + sn * axes[1][j];
      along[1][j] = cs * axes[1][j] - sn * axes[0][j];
    }
  };
  double bestTurn = 0.0;
  double span = 2 * std::acos(0.0);  // half a turn: around 0, a quarter
  for (int round = 0; round < 3; ++round) {
    const double from = bestTurn - span / 2;
    double bestArea = kInfinity;
    double turnFound = bestTurn;
    for (int t = 0; t <= kFlatTurns; ++t) {
      const double turn = from + t * (span / kFlatTurns);
      double along[2][3];
      turned(turn, along);
      double lo[2] = {kInfinity, kInfinity};
      double hi[2] = {-kInfinity, -kInfinity};
      for (std::uint32_t i = 0; i < finite; i += step) {
        double x = 0.0, y = 0.0;
        for (int j = 0; j < 3; ++j) {
          const double d = p[i].position[j] - mean[j];
          x += along[0][j] * d;
          y += along[1][j] * d;
        }
        lo[0] = std::min(lo[0], x);
        hi[0] = std::max(hi[0], x);
        lo[1] = std::min(lo[1], y);
        hi[1] = std::max(hi[1], y);
      }
      const double area = (hi[0] - lo[0]) * (hi[1] - lo[1]);
      if (area < bestArea) {
        bestArea = area;
        turnFound = turn;
      }
    }
    bestTurn = turnFound;
    span = 2 * span / kFlatTurns;
  }
  turned(bestTurn, g->axis);
  for (int j = 0; j < 3; ++j) g->axis[2][j] = axes[2][j];
  // The frame stretches no vector by more than the square root of the
  // largest absolute row sum of axis * axis^T (its eigenvalues lie within
  // them); 2^-40 more covers the rounding of that product.
  double stretch = 0.0;
  for (int r = 0; r < 3; ++r) {
    double row = 0.0;
    for (int s = 0; s < 3; ++s) {
      row += std::fabs(g->axis[r][0] * g->axis[s][0] +
                       g->axis[r][1] * g->axis[s][1] +
                       g->axis[r][2] * g->axis[s][2]);
    }
    stretch = std::max(stretch, row);
  }
  g->shrink = (1.0 - 0x1p-44) / (stretch + 0x1p-40);
}

// A record's cell of the flat grid. Out of line, so that the pass that
// counts the cells and the pass that fills them compute it alike.
#if defined(__GNUC__)
__attribute__((noinline))
#elif defined(_MSC_VER)
__declspec(noinline)
#endif
std::uint32_t
flatCellOf(const FlatGrid &g, const double *p) {
  const double d0 = p[0] - g.centre[0];
  const double d1 = p[1] - g.centre[1];
  const double d2 = p[2] - g.centre[2];
  const double u = (g.axis[0][0] * d0 + g.axis[0][1] * d1) + g.axis[0][2] * d2;
  const double v = (g.axis[1][0] * d0 + g.axis[1][1] * d1) + g.axis[1][2] * d2;
  return flatCell(g, 0, u) + flatCell(g, 1, v) * g.side[0];
}

// A flat grid over the finite records [0, finite), when they lie in a
// slab thin enough for it: its faces, and its cell starts unless they fit
// in `starts` (room for `startRoom` of them), go in [room, roomEnd), and
// its slot lists in `slots` (a word per record). The bytes it takes in
// `room`, or 0 with no grid; *slotsKept false when it failed having
// written over `slots` (never, as both passes place every record alike).
std::size_t buildFlatGrid(FlatGrid *g, const ConformPoint *records,
                          std::uint32_t finite, unsigned char *room,
                          const unsigned char *roomEnd, std::uint32_t *starts,
                          std::size_t startRoom, std::uint32_t *slots,
                          bool *slotsKept) {
  g->side[0] = g->side[1] = 0;
  *slotsKept = true;
  slabFrame(records, finite, g);
  if (!std::isfinite(g->shrink)) return 0;
  double lo[3] = {kInfinity, kInfinity, kInfinity};
  double hi[3] = {-kInfinity, -kInfinity, -kInfinity};
  double slack = 0.0;
  for (std::uint32_t i = 0; i < finite; ++i) {
    double f[3];
    slack = std::max(slack, flatCoordinates(*g, records[i].position, f));
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], f[a]);
      hi[a] = std::max(hi[a], f[a]);
    }
  }
  if (!(slack < kInfinity)) return 0;
  const double extent[2] = {hi[0] - lo[0], hi[1] - lo[1]};
  const double cell = flatCellSide(lo, hi, finite);
  if (!thinEnough(hi[2] - lo[2] + 2 * slack, cell)) return 0;
  std::uint32_t side[2];
  for (int a = 0; a < 2; ++a) {
    const double n = std::ceil(extent[a] / cell);
    if (!(n <= kFlatMaxSide)) return 0;
    side[a] = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(n));
  }
  const std::size_t cells = std::size_t{side[0]} * side[1];
  const std::size_t faceBytes =
      (std::size_t{side[0]} + side[1] + 2) * sizeof(double);
  const bool startsInRoom = cells + 1 > startRoom;
  const std::size_t bytes =
      faceBytes + (startsInRoom ? (cells + 1) * sizeof(std::uint32_t) : 0);
  if (bytes > static_cast<std::size_t>(roomEnd - room)) return 0;
  auto *faces = reinterpret_cast<double *>(room);
  std::uint32_t *start =
      startsInRoom ? reinterpret_cast<std::uint32_t *>(room + faceBytes)
                   : starts;
  g->side[0] = side[0];
  g->side[1] = side[1];
  for (int a = 0; a < 2; ++a) {
    g->lo[a] = lo[a];
    g->hi[a] = hi[a];
    g->scale[a] = side[a] / extent[a];
  }
  g->wLo = lo[2];
  g->wHi = hi[2];
  g->recordSlack = slack;
  double *face = faces;
  for (int a = 0; a < 2; ++a) {
    g->faces[a] = face;
    face[0] = -kInfinity;
    for (std::uint32_t i = 1; i < side[a]; ++i) {
      face[i] = leastReaching(
          [g, a, i](double x) { return flatCell(*g, a, x) >= i; });
    }
    face[side[a]] = kInfinity;
    face += side[a] + 1;
  }
  // Counted, then summed: start[c] is where cell c's slots end, and falls
  // as they are filled back to where they begin.
  std::fill(start, start + cells + 1, 0u);
  for (std::uint32_t i = 0; i < finite; ++i) {
    ++start[flatCellOf(*g, records[i].position)];
  }
  for (std::size_t c = 1; c < cells; ++c) start[c] += start[c - 1];
  start[cells] = finite;
  for (std::uint32_t i = finite; i-- > 0;) {
    std::uint32_t &next = start[flatCellOf(*g, records[i].position)];
    // Never met: both passes place every record alike.
    if (next == 0) {
      g->side[0] = g->side[1] = 0;
      *slotsKept = false;
      return 0;
    }
    slots[--next] = i;
  }
  g->start = start;
  g->slots = slots;
  return bytes;
}

// Records of cells holding more than kCrowdedCell, when the grid of
// `level` is laid over `frame`; every record's key is left in
// key[], and the grid's cell starts serve as the counters.
std::uint32_t crowdedRecords(const CurveFrame &frame, int level,
                             const ConformPoint *records, std::uint32_t count,
                             std::uint32_t *key, std::uint32_t *counter) {
  const std::uint32_t cells = 1u << (3 * level);
  const int shift = kKeyBits - 3 * level;
  std::fill(counter, counter + cells, 0u);
  for (std::uint32_t i = 0; i < count; ++i) {
    key[i] = recordKey(frame, records[i]);
  }
  // The counters are met in delivery order, at random over the cells:
  // each is asked for a few records ahead (bench: cube, 10 ms of its
  // build), where counting as the keys were worked out waited for each.
  constexpr std::uint32_t kCountAhead = 16;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (i + kCountAhead < count) {
      prefetchLine(counter +
                   std::min(key[i + kCountAhead] >> shift, cells - 1));
    }
    if (key[i] != kNonFiniteKey) ++counter[key[i] >> shift];
  }
  std::uint32_t crowded = 0;
  for (std::uint32_t c = 0; c < cells; ++c) {
    if (counter[c] > kCrowdedCell) crowded += counter[c];
  }
  return crowded;
}

// Records sampled to place a frame over the crowded part of a background.
constexpr std::uint32_t kFrameSample = 4096;
// Shares of the sample left outside a frame on each side of each axis,
// tried in turn: none (one far outlier rarely falls in the sample: bench:
// cluster), then a sixteenth and a quarter (a dense blob that holds most
// records among a few spread wide: bench: blobs).
constexpr std::uint32_t kFrameTrims[] = {0, 16, 4};

// A frame over part of the records is tried only when its cells are at
// least this much narrower than the bounds' cells.
constexpr double kNarrowerFrame = 4.0;

// Half a frame's extent, whether or not it is measured in halves.
double halfExtent(const CurveFrame &f) {
  return f.halved ? f.extent : f.extent * 0.5;
}

// A uniform cloud's dense grid holds from 2 to 16 records a cell
// (planNearest). From kFinerFrom on, its block of 2 x 2 x 2 cells holds
// several times the records it needs to vouch for its best one, and the
// next level holds fewer than two, which too often leaves the best record
// beyond the block's faces: the next level is taken over a frame
// stretched about the bounds' centre until its cells hold about
// kStretchedRecords (bench: cube at QL_BENCH_N=300000 and 500000, nine
// and fifteen records a cell at the plan's level, the search 0.87 and
// 0.81 of its time; at 2 x 10^6 the next level's cell starts, eight times
// as many, took 1.2 times as long, and its room keeps them out).
constexpr double kFinerFrom = 6.0;
constexpr double kStretchedRecords = 4.0;

// Records per cell of `level` over the bounds, were they spread evenly;
// an axis the bounds span less than a cell of takes one. Sets *cells to
// the cells the bounds cover.
double recordsPerCell(const CurveFrame &f, std::uint32_t finite,
                      const double lo[3], const double hi[3], int level,
                      double *cells) {
  const double side = static_cast<double>(1u << level);
  *cells = 1.0;
  for (int a = 0; a < 3; ++a) {
    *cells *= std::max(1.0, (hi[a] - lo[a]) / f.extent * side);
  }
  return finite / *cells;
}

// Whether the records spread evenly over their bounds at `level`: every
// axis spans at least two cells, and seven in eight of the cells the
// bounds cover hold records (the counters are crowdedRecords'). A
// surface, a line or clusters leave most of them empty.
bool spreadEvenly(const CurveFrame &f, std::uint32_t finite, const double lo[3],
                  const double hi[3], int level, const std::uint32_t *counter) {
  const double side = static_cast<double>(1u << level);
  for (int a = 0; a < 3; ++a) {
    if (!((hi[a] - lo[a]) / f.extent * side >= 2.0)) return false;
  }
  double cells = 0.0;
  if (!(recordsPerCell(f, finite, lo, hi, level, &cells) >= kFinerFrom)) {
    return false;
  }
  std::uint32_t occupied = 0;
  const std::uint32_t all = 1u << (3 * level);
  for (std::uint32_t c = 0; c < all; ++c) occupied += counter[c] != 0;
  return occupied >= cells * 0.875;
}

// The bounds' frame stretched about their centre so that cells of
// `level` hold about kStretchedRecords, were the records spread evenly;
// in steps of 1/16 (plain products, the same on every build). Not
// `halved` and with finite ends, or the frame as it was.
CurveFrame stretchedFrame(const CurveFrame &f, std::uint32_t finite,
                          const double lo[3], const double hi[3], int level) {
  double cells = 0.0;
  const double perCell = recordsPerCell(f, finite, lo, hi, level, &cells);
  double factor = 1.0;
  while (factor * factor * factor * perCell < kStretchedRecords) {
    factor *= 1.0625;
  }
  CurveFrame s = f;
  setExtent(&s, f.extent * factor);
  const double shift = (s.extent - f.extent) * 0.5;
  for (int a = 0; a < 3; ++a) s.lo[a] = f.lo[a] - shift;
  if (f.halved || !std::isfinite(s.extent) || !isFinitePosition(s.lo)) {
    return f;
  }
  return s;
}

// The frame for the curve and its grid. Over the records' bounds, unless
// that grid is crowded: then over the sampled records' bounds, trimmed,
// whichever crowds fewest records. Records outside a frame fall in its
// outermost cells: the cell function still never falls as a coordinate
// rises and the grid's faces are still found from it, so a frame only
// decides which queries the grid can vouch for, never an answer. Sets
// *gridLevel to the grid's level and *crowded to the records its cells
// crowd (crowdedRecords over the frame returned, whose keys are left in
// key[]).
CurveFrame chooseFrame(const ConformPoint *records, std::uint32_t count,
                       std::uint32_t finite, const double lo[3],
                       const double hi[3], int level, std::uint32_t *key,
                       std::uint32_t *counter, double *scratch,
                       std::size_t scratchDoubles, int *gridLevel,
                       std::uint32_t *crowded) {
  CurveFrame best = makeFrame(lo, hi);
  *gridLevel = level;
  *crowded = 0;
  if (level == 0) return best;
  std::uint32_t fewest =
      crowdedRecords(best, level, records, count, key, counter);
  *crowded = fewest;
  // The next level's counters take the scratch room, and its cell starts
  // half of it once the tree is built, when it has that (taking more left
  // the cube at 2 x 10^6 1.2 times as slow).
  const std::size_t finerCells = std::size_t{1} << (3 * (level + 1));
  if (level < kMaxGridLevel &&
      (finerCells + 1) * sizeof(std::uint32_t) <=
          scratchDoubles * sizeof(double) / 2 &&
      spreadEvenly(best, finite, lo, hi, level, counter)) {
    const CurveFrame finer = stretchedFrame(best, finite, lo, hi, level + 1);
    auto *finerCounter = reinterpret_cast<std::uint32_t *>(scratch);
    if (finer.extent != best.extent) {
      const std::uint32_t finerCrowded =
          crowdedRecords(finer, level + 1, records, count, key, finerCounter);
      if (finerCrowded <= finite / 4) {
        *gridLevel = level + 1;
        *crowded = finerCrowded;
        return finer;
      }
    }
    crowdedRecords(best, level, records, count, key, counter);
  }
  if (!crowdedGrid(fewest, finite)) return best;
  const auto room = static_cast<std::uint32_t>(
      std::min<std::size_t>(scratchDoubles / 3, kFrameSample));
  const std::uint32_t stride =
      std::max<std::uint32_t>(1, count / std::max<std::uint32_t>(room, 1));
  double *axis[3] = {scratch, scratch + room, scratch + 2 * room};
  std::uint32_t m = 0;
  for (std::uint32_t i = 0; i < count && m < room; i += stride) {
    if (!isFinitePosition(records[i].position)) continue;
    for (int a = 0; a < 3; ++a) axis[a][m] = records[i].position[a];
    ++m;
  }
  if (m < 16) return best;
  bool keysAreBest = true;
  for (const std::uint32_t trim : kFrameTrims) {
    const std::uint32_t out = trim == 0 ? 0 : m / trim;
    double flo[3], fhi[3];
    for (int a = 0; a < 3; ++a) {
      std::nth_element(axis[a], axis[a] + out, axis[a] + m);
      flo[a] = axis[a][out];
      std::nth_element(axis[a], axis[a] + (m - 1 - out), axis[a] + m);
      fhi[a] = axis[a][m - 1 - out];
    }
    const CurveFrame frame = makeFrame(flo, fhi);
    // A frame not much narrower than the bounds barely thins the crowd of
    // a surface, and a pass over every record costs about a fifteenth of
    // the search (bench: sphere, plane).
    if (!(frame.extent > 0.0) ||
        halfExtent(frame) * kNarrowerFrame > halfExtent(best)) {
      continue;
    }
    const std::uint32_t framed =
        crowdedRecords(frame, level, records, count, key, counter);
    keysAreBest = framed < fewest;
    if (keysAreBest) {
      fewest = framed;
      best = frame;
    }
    if (fewest <= finite / 4) break;
  }
  // The keys must be the chosen frame's.
  if (!keysAreBest) crowdedRecords(best, level, records, count, key, counter);
  *crowded = fewest;
  return best;
}

}  // namespace

NearestLayout planNearest(std::size_t records) {
  NearestLayout layout{};
  layout.records = records;
  layout.orderOffset = 0;
  // About two records to a cell of a uniform cloud, the cell starts then
  // taking at most 2 bytes per record (bench: cube, sphere).
  layout.gridLevel = 0;
  while (layout.gridLevel < kMaxGridLevel &&
         (std::size_t{1} << (3 * (layout.gridLevel + 1))) * 2 <= records) {
    ++layout.gridLevel;
  }
  if (records < kGridFrom) layout.gridLevel = 0;
  layout.gridOffset = roundUp(records * sizeof(std::uint32_t), 8);
  const std::size_t gridWords =
      layout.gridLevel > 0 ? (std::size_t{1} << (3 * layout.gridLevel)) + 1 : 0;
  layout.nodeOffset =
      roundUp(layout.gridOffset + gridWords * sizeof(std::uint32_t), 8);
  // A sixty-fourth of the memory allowed stays unused: the run's other
  // small blocks and the allocator's own words fit in it.
  // Whole 16-byte units, so that the keys at the end stay aligned.
  const std::size_t allowed = std::max(
      (kBytesPerRecord * records - kBytesPerRecord * records / 64) / 16 * 16,
      roundUp(layout.nodeOffset + records * sizeof(std::uint32_t), 16));
  layout.keyOffset = allowed - records * sizeof(std::uint32_t);
  layout.nodeRoom = (layout.keyOffset - layout.nodeOffset) / sizeof(KdNode);
  layout.bytes = allowed;
  return layout;
}

namespace {

// A face's grid is built once queries as many as the records / kFaceShare
// have come beyond it, and never for fewer than kFaceFrom: the build reads
// every record once, about 45 instructions a record, as many as the tree
// takes for that many such queries (about 3 000 a query; bench:
// far_queries).
constexpr std::uint32_t kFaceShare = 64;
constexpr std::uint32_t kFaceFrom = 4;
// A face's grid has a column per this many records at most: the six
// faces' grids, 64 bytes a column, then take at most a byte per record, a
// sixteenth of the block, from the room of the chunks of queries.
constexpr std::size_t kRecordsPerFaceColumn = 384;

// The columns along each axis of the finite records' bounds [lo, hi], the
// same count for every axis (fewer over a small background), and the
// room their faces' grids take; 0 with no grids.
std::size_t planFaces(FaceGrids *g, std::uint32_t finite, const double lo[3],
                      const double hi[3]) {
  int level = 0;
  while (level < kFaceLevel &&
         (std::size_t{1} << (2 * (level + 1))) * kRecordsPerFaceColumn <=
             finite) {
    ++level;
  }
  for (int a = 0; a < 3; ++a) {
    g->side[a] = 1;
    g->lo[a] = lo[a];
    g->scale[a] = 0.0;
    const double side = static_cast<double>(1u << level);
    const double scale = side / (hi[a] - lo[a]);
    // An axis too narrow or too wide for a scale keeps one column: with
    // none every coordinate would fall in the first.
    if (level > 0 && scale > 0.0 && scale < kInfinity) {
      g->side[a] = 1u << level;
      g->scale[a] = scale;
    }
    g->faces[a][0] = -kInfinity;
    for (std::uint32_t i = 1; i < g->side[a]; ++i) {
      g->faces[a][i] = leastReaching(
          [g, a, i](double v) { return faceColumn(*g, a, v) >= i; });
    }
    g->faces[a][g->side[a]] = kInfinity;
  }
  for (int f = 0; f < kFaces; ++f) {
    g->columns[f] = nullptr;
    g->asked[f] = 0;
    g->tried[f] = false;
  }
  g->room = nullptr;
  g->built = false;
  // Every face's room holds the most columns any face has.
  g->stride = 1;
  for (int axis = 0; axis < 3; ++axis) {
    g->stride =
        std::max(g->stride, g->side[lateralU(axis)] * g->side[lateralV(axis)]);
  }
  if (finite == 0) return 0;
  return kFaces * std::size_t{g->stride} * sizeof(FaceColumn);
}

// Offers every finite record to its column of c, across `axis` (u and v
// lateral), nearer to the face above it when kAbove: each column keeps the
// kFaceKept nearest in order and the nearest coordinate of the others.
template <bool kAbove>
void fillColumns(const NearestIndex &index, int axis, FaceColumn *c) {
  const FaceGrids &g = index.faces;
  const int u = lateralU(axis), v = lateralV(axis);
  // Whether coordinate x lies nearer to the face than y.
  auto nearer = [](double x, double y) { return kAbove ? x > y : x < y; };
  for (std::uint32_t slot = 0; slot < index.indexed; ++slot) {
    const double *p = index.records[slot].position;
    FaceColumn &column =
        c[faceColumn(g, u, p[u]) + faceColumn(g, v, p[v]) * g.side[u]];
    const double x = p[axis];
    std::uint32_t k = column.held;
    if (k == kFaceKept) {
      const double last = column.coordinate[kFaceKept - 1];
      if (!nearer(x, last)) {
        if (nearer(x, column.rest)) column.rest = x;
        continue;
      }
      if (nearer(last, column.rest)) column.rest = last;
      --k;
    } else {
      ++column.held;
    }
    for (; k > 0 && nearer(x, column.coordinate[k - 1]); --k) {
      column.coordinate[k] = column.coordinate[k - 1];
      column.slot[k] = column.slot[k - 1];
    }
    column.coordinate[k] = x;
    column.slot[k] = slot;
  }
}

// The grid of face f, unless too many of its columns are tied (below).
void buildFace(NearestIndex *index, int f) {
  FaceGrids &g = index->faces;
  const int axis = f / 2;
  const bool above = (f & 1) != 0;
  const std::uint32_t columns = g.side[lateralU(axis)] * g.side[lateralV(axis)];
  FaceColumn *c = g.room + static_cast<std::size_t>(f) * g.stride;
  for (std::uint32_t k = 0; k < columns; ++k) {
    c[k].held = 0;
    c[k].unused = 0;
    c[k].rest = above ? -kInfinity : kInfinity;
  }
  if (above) {
    fillColumns<true>(*index, axis, c);
  } else {
    fillColumns<false>(*index, axis, c);
  }
  g.tried[f] = true;
  // A column with more records at its last kept coordinate than it keeps
  // can never vouch for a query near it: over a box's flat side, or a
  // lattice, every column is such, and every query beyond the face would
  // measure its column before the tree decides it anyway, in the query
  // cell order the grid allows, which the tree's walks share less (bench:
  // box_far, 1.25 times as long with the grid). Such a face is left to
  // the tree when more than a quarter of its occupied columns are.
  std::uint32_t occupied = 0, tied = 0;
  for (std::uint32_t k = 0; k < columns; ++k) {
    occupied += c[k].held > 0 ? 1u : 0u;
    tied +=
        c[k].held == kFaceKept && c[k].rest == c[k].coordinate[kFaceKept - 1]
            ? 1u
            : 0u;
  }
  if (tied * 4 > occupied) return;
  g.columns[f] = c;
  g.built = true;
}

}  // namespace

void askFaces(NearestIndex *index, const std::uint32_t asked[kFaces]) {
  FaceGrids &g = index->faces;
  if (g.room == nullptr) return;
  const std::uint32_t enough = std::max(kFaceFrom, index->indexed / kFaceShare);
  for (int f = 0; f < kFaces; ++f) {
    if (g.tried[f] || asked[f] == 0) continue;
    g.asked[f] += asked[f];
    if (g.asked[f] >= enough) buildFace(index, f);
  }
}

// Whether the queries run in chunks at all (otherwise in array order).
bool chunksQueries(std::size_t records, std::size_t queries) {
  return records >= kOrderedQueriesFrom && queries > 1;
}

// The queries' part of the block: what the built index leaves free past
// the `used` bytes from the nodes' offset on, up to `end`. Ordered by
// query cell, a query takes its place and its position (its decision
// later in the position's room) and the chunk the cells' counts; ordered
// by curve key, a QueryItem and its decision.
void planQueries(NearestLayout *layout, std::size_t used, std::size_t end,
                 std::size_t queries, bool bucketed) {
  layout->queryOffset = roundUp(layout->nodeOffset + used, 8);
  layout->chunk = 0;
  layout->sortedChunk = 0;
  layout->cellOrdered = false;
  // The queries of `fixed` bytes and `perQuery` bytes each that fit after
  // queryOffset, at most kMaxChunk; as many chunks as that takes, of
  // equal length (no more memory than they need); 0 when fewer than
  // kMinChunk fit.
  auto fit = [&](std::size_t fixed, std::size_t perQuery) -> std::size_t {
    if (end < layout->queryOffset + fixed + 8) return 0;
    const std::size_t chunk =
        std::min((end - layout->queryOffset - fixed - 8) / perQuery, kMaxChunk);
    if (chunk < kMinChunk) return 0;
    const std::size_t chunks = (queries + chunk - 1) / chunk;
    return (queries + chunks - 1) / chunks;
  };
  if (!chunksQueries(layout->records, queries)) return;
  layout->sortedChunk = fit(0, sizeof(QueryItem) + sizeof(std::int32_t));
  if (layout->sortedChunk == 0) return;
  layout->chunk = layout->sortedChunk;
  const std::size_t counts =
      roundUp((kQueryCells + 1) * sizeof(std::uint32_t), 8);
  const std::size_t cellChunk =
      bucketed ? fit(counts, 2 * sizeof(std::uint32_t)) : 0;
  if (cellChunk > 0) {
    layout->chunk = cellChunk;
    layout->cellOrdered = true;
  }
  layout->decisionOffset =
      layout->queryOffset + layout->sortedChunk * sizeof(QueryItem);
  layout->placeOffset = layout->queryOffset + counts;
  layout->cellOrderOffset =
      layout->placeOffset + layout->chunk * sizeof(std::uint32_t);
}

// Whether no query cell holds more than kQueryCellRecords of the finite
// records, whose keys `key` are sorted: the cells' bounds are found by
// halving, a cell's records being one run of the curve.
bool evenOverQueryCells(const std::uint32_t *key, std::uint32_t finite) {
  constexpr int kShift = kKeyBits - 3 * kQueryCellBits;
  const std::uint32_t *begin = key;
  for (std::uint32_t c = 1; c <= kQueryCells; ++c) {
    const std::uint32_t *end =
        c < kQueryCells ? std::lower_bound(begin, key + finite, c << kShift)
                        : key + finite;
    if (static_cast<std::size_t>(end - begin) > kQueryCellRecords) {
      return false;
    }
    begin = end;
  }
  return true;
}

// The 21 bits of v spread to every third bit.
std::uint64_t spreadBits21(std::uint64_t v) {
  v &= 0x1FFFFFu;
  v = (v | (v << 32)) & 0x001F00000000FFFFull;
  v = (v | (v << 16)) & 0x001F0000FF0000FFull;
  v = (v | (v << 8)) & 0x100F00F00F00F00Full;
  v = (v | (v << 4)) & 0x10C30C30C30C30C3ull;
  v = (v | (v << 2)) & 0x1249249249249249ull;
  return v;
}

std::uint64_t curveKey(const NearestIndex &index, const double *p) {
  std::uint32_t cell[3];
  curveCells(index.frame, p, kQueryAxisBits, cell);
  return spreadBits21(cell[0]) | (spreadBits21(cell[1]) << 1) |
         (spreadBits21(cell[2]) << 2);
}

// The 31 bits of v spread to every second bit.
std::uint64_t spreadBits31(std::uint64_t v) {
  v &= 0x7FFFFFFFu;
  v = (v | (v << 16)) & 0x0000FFFF0000FFFFull;
  v = (v | (v << 8)) & 0x00FF00FF00FF00FFull;
  v = (v | (v << 4)) & 0x0F0F0F0F0F0F0F0Full;
  v = (v | (v << 2)) & 0x3333333333333333ull;
  v = (v | (v << 1)) & 0x5555555555555555ull;
  return v;
}

std::uint64_t flatKey(const NearestIndex &index, const double *p) {
  const FlatGrid &g = index.flat;
  double f[3];
  flatCoordinates(g, p, f);
  std::uint64_t key = 0;
  for (int a = 0; a < 2; ++a) {
    // Where along the records' span, 0 to 1 (NaN: 0).
    const double t =
        (f[a] - g.lo[a]) * g.scale[a] / static_cast<double>(g.side[a]);
    constexpr double kCells = 0x1p31;
    const std::uint64_t cell = !(t > 0.0) ? 0
                               : t >= 1.0
                                   ? (std::uint64_t{1} << 31) - 1
                                   : static_cast<std::uint64_t>(t * kCells);
    key |= spreadBits31(cell) << a;
  }
  // In the keys' top bits, as the curve's are.
  return key << (kQueryKeyBits - 62);
}

bool hasBitCountInstruction() {
#if QL_BIT_COUNT_TARGET
  return __builtin_cpu_supports("popcnt") != 0;
#else
  return false;
#endif
}

void sortQueries(QueryItem *items, std::uint32_t count) {
  radixSortKeys(QuerySequence{items}, count, kQueryKeyBits, kEveryBit);
}

void buildNearest(NearestIndex *index, ConformPoint *records,
                  std::uint32_t count, double radius, std::size_t queries,
                  NearestLayout *plan, unsigned char *block) {
  const NearestLayout &layout = *plan;
  auto *order = reinterpret_cast<std::uint32_t *>(block + layout.orderOffset);
  auto *key = reinterpret_cast<std::uint32_t *>(block + layout.keyOffset);
  auto *nodes = reinterpret_cast<KdNode *>(block + layout.nodeOffset);
  index->records = records;
  index->order = order;
  index->nodes = nodes;
  index->countsBits = hasBitCountInstruction();
  index->radiusSquared = radius * radius;
  index->limit = std::min(std::max(index->radiusSquared, kCoincidentSquared),
                          std::numeric_limits<double>::max());

  // The frame: the finite records' bounds, or a crowded background's
  // sampled part.
  double lo[3], hi[3];
  const std::uint32_t finite = boundsOf(records, count, lo, hi);
  int gridLevel = 0;
  std::uint32_t crowded = 0;
  index->frame =
      chooseFrame(records, count, finite, lo, hi, layout.gridLevel, key,
                  reinterpret_cast<std::uint32_t *>(block + layout.gridOffset),
                  reinterpret_cast<double *>(block + layout.nodeOffset),
                  (layout.keyOffset - layout.nodeOffset) / sizeof(double),
                  &gridLevel, &crowded);
  // A crowded grid is known before the sort: the grids that take over read
  // finer cells.
  const bool gridCrowded = gridLevel > 0 && crowdedGrid(crowded, finite);
  // With a grid, choosing the frame left every record's key in key[].
  const bool keyed = layout.gridLevel > 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!keyed) key[i] = recordKey(index->frame, records[i]);
    order[i] = i;
  }
  const RecordSequence all{records, key, order};
  // With a grid, what reads the keys from here on needs them ordered only
  // down to the cells of the grid that serves, and of the query cells (see
  // radixSort): where the dense grid is crowded, the sparse grid's finest
  // (the flat grid and the tree read no keys within so small a bucket).
  const int readLevel = gridCrowded ? sparseFinestLevel(gridLevel) : gridLevel;
  const int orderedFrom =
      gridLevel > 0
          ? std::min(kKeyBits - 3 * readLevel, kKeyBits - 3 * kQueryCellBits)
          : kEveryBit;
  // The nodes' room is free until the tree is built: the sort's buckets
  // pass through it.
  radixSortKeys(
      all, count, kKeyBits + 1, orderedFrom,
      reinterpret_cast<RecordSequence::Value *>(block + layout.nodeOffset),
      static_cast<std::uint32_t>(
          std::min<std::size_t>((layout.keyOffset - layout.nodeOffset) /
                                    sizeof(RecordSequence::Value),
                                count)));
  // Only chunks are ordered: without them the cells go unexamined.
  index->bucketed =
      chunksQueries(count, queries) && evenOverQueryCells(key, finite);
  auto *gridStart =
      reinterpret_cast<std::uint32_t *>(block + layout.gridOffset);
  // A finer grid than planned keeps its cell starts after the tree's
  // nodes, in the half of their room that choosing the frame left it.
  const bool finer = gridLevel != layout.gridLevel;
  const std::size_t finerBytes =
      finer ? ((std::size_t{1} << (3 * gridLevel)) + 1) * sizeof(std::uint32_t)
            : 0;
  const std::size_t treeRoom =
      finer ? (layout.keyOffset - layout.nodeOffset - finerBytes - 8) /
                  sizeof(KdNode)
            : layout.nodeRoom;
  // A crowded dense grid is not built: no grid, unless the flat or the
  // sparse one takes over below.
  const bool uncrowded = finer || !gridCrowded;
  if (!finer) {
    buildGrid(&index->grid, index->frame, uncrowded ? gridLevel : 0, key,
              finite, gridStart);
  }

  index->indexed = finite;
  std::size_t usedNodes = 0;
  index->rootKind = finite > 0
                        ? buildTree(all, finite, nodes, treeRoom, &usedNodes)
                        : kLeafChild;
  std::size_t used = usedNodes * sizeof(KdNode);
  index->flat.side[0] = index->flat.side[1] = 0;
  if (finer) {
    // Built once the tree has put back the keys that refining changed.
    unsigned char *room = block + roundUp(layout.nodeOffset + used, 8);
    buildGrid(&index->grid, index->frame, gridLevel, key, finite,
              reinterpret_cast<std::uint32_t *>(room));
    used = static_cast<std::size_t>(room - (block + layout.nodeOffset)) +
           finerBytes;
  }
  // Crowded at the planned level: a flat background takes a grid in its
  // own frame, its slot lists where the keys were (they serve no more),
  // its cell starts where the curve's grid would have kept its own; any
  // other a sparse grid, if one serves. Over a slab the sparse grid's
  // block vouches only for queries near it, and the tree took the others
  // (bench: plane_far at QL_BENCH_N=100000, 15 times the cube's time with
  // the sparse grid, 1.6 with the flat one; the flat one was tried only
  // when the sparse one was crowded too, from about 1.5 x 10^5 records).
  if (!uncrowded) {
    unsigned char *room = block + roundUp(layout.nodeOffset + used, 8);
    const std::size_t before =
        static_cast<std::size_t>(room - (block + layout.nodeOffset));
    bool keysKept = true;
    used = before + buildFlatGrid(&index->flat, records, finite, room,
                                  block + layout.keyOffset, gridStart,
                                  (layout.nodeOffset - layout.gridOffset) /
                                      sizeof(std::uint32_t),
                                  key, &keysKept);
    if (index->flat.side[0] == 0 && keysKept) {
      used = before + buildSparseGrid(&index->grid, index->frame, gridLevel,
                                      key, finite, gridStart, room,
                                      block + layout.bytes);
    }
  }
  const std::size_t end =
      index->flat.side[0] > 0 ? layout.keyOffset : layout.bytes;
  // The faces' grids after the rest, where they fit; a flat background's
  // queries are the flat grid's, beyond its bounds too.
  const std::size_t faceBytes = planFaces(&index->faces, finite, lo, hi);
  const std::size_t faceOffset = roundUp(layout.nodeOffset + used, 64);
  if (faceBytes > 0 && index->flat.side[0] == 0 &&
      faceOffset + faceBytes <= end) {
    index->faces.room = reinterpret_cast<FaceColumn *>(block + faceOffset);
    used = faceOffset + faceBytes - layout.nodeOffset;
  }
  planQueries(plan, used, end, queries, index->bucketed);
  // The tree's cells start from the records' bounds.
  for (int a = 0; a < 3; ++a) {
    index->lo[a] = lo[a];
    index->hi[a] = hi[a];
  }

  // Once the tree has placed every record: the first record of each kind of
  // position in delivery order.
  for (int k = 0; k < kPositionKinds; ++k) {
    index->classSlot[k] = kNoRecord;
    index->classOrder[k] = 0;
  }
  // The finite records' first: the least delivery index, then its slot
  // (two loops without a jump on the records, where one that compared
  // each with the least so far took about 3 ms of the sphere's build).
  if (finite > 0) {
    std::uint32_t least = order[0];
    for (std::uint32_t i = 1; i < finite; ++i) {
      least = std::min(least, order[i]);
    }
    std::uint32_t slot = 0;
    while (order[slot] != least) ++slot;
    index->classSlot[0] = static_cast<std::int32_t>(slot);
    index->classOrder[0] = least;
  }
  for (std::uint32_t i = finite; i < count; ++i) {
    const int kind = positionKind(records[i].position);
    if (kind < 0) continue;
    if (index->classSlot[kind] == kNoRecord ||
        order[i] < index->classOrder[kind]) {
      index->classSlot[kind] = static_cast<std::int32_t>(i);
      index->classOrder[kind] = order[i];
    }
  }
}

}  // namespace ql
