// The conform's decision rule on a k-d tree (nanoflann), as the benchmark's
// yardstick: a well-kept general index that decides exactly like the
// literal loop of tests/reference, on scenes of finite coordinates.
//
// nanoflann prunes a branch whose box lies farther than the result set's
// worstDist() and skips a record unless its distance is strictly below it;
// its box distances are rounded too. The result set therefore reports its
// bound loosened by 2^-30 relative, so that neither a record equally near
// as the best so far nor one a few roundings nearer is ever skipped, and
// decides itself on the exact squared distance of the literal loop: the
// nearest, of equally near ones the first in delivery order, within the
// radius, and nothing when a record coincides.
#ifndef QUORLINE_BENCH_KDTREE_SEARCH_H
#define QUORLINE_BENCH_KDTREE_SEARCH_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <nanoflann.hpp>
#include <vector>

#include "conform/nearest.h"

namespace qlbench {

// The background records as nanoflann reads them: the first delivered of
// each position, in delivery order. A later record at the same position is
// never the one to take (it is as near as the first, and delivered after
// it), and without merging them a tree would have to visit every copy of a
// position on every query: quadratic on a background all at one place.
struct RecordCloud {
  const ql::ConformPoint *records;
  std::vector<std::uint32_t> kept;  // delivery indices, ascending

  std::size_t kdtree_get_point_count() const { return kept.size(); }
  double kdtree_get_pt(std::uint32_t i, std::size_t axis) const {
    return records[kept[i]].position[axis];
  }
  template <class Box>
  bool kdtree_get_bbox(Box &) const {
    return false;
  }
};

inline RecordCloud firstOfEachPosition(const ql::ConformPoint *records,
                                       std::uint32_t count) {
  std::vector<std::uint32_t> order(count);
  for (std::uint32_t i = 0; i < count; ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [records](std::uint32_t a, std::uint32_t b) {
              const double *p = records[a].position;
              const double *q = records[b].position;
              if (p[0] != q[0]) return p[0] < q[0];
              if (p[1] != q[1]) return p[1] < q[1];
              if (p[2] != q[2]) return p[2] < q[2];
              return a < b;
            });
  RecordCloud cloud{records, {}};
  cloud.kept.reserve(count);
  for (std::size_t k = 0; k < order.size(); ++k) {
    const double *p = records[order[k]].position;
    if (k > 0 && std::memcmp(p, records[order[k - 1]].position,
                             3 * sizeof(double)) == 0) {
      continue;
    }
    cloud.kept.push_back(order[k]);
  }
  std::sort(cloud.kept.begin(), cloud.kept.end());
  return cloud;
}

using KdTree = nanoflann::KDTreeSingleIndexAdaptor<
    nanoflann::L2_Simple_Adaptor<double, RecordCloud>, RecordCloud, 3,
    std::uint32_t>;

// nanoflann's own default leaf size.
constexpr std::size_t kKdTreeLeafSize = 10;

class FirstNearest {
 public:
  FirstNearest(const RecordCloud &cloud, const double *query,
               double radiusSquared)
      : records_(cloud.records),
        kept_(cloud.kept.data()),
        query_(query),
        radiusSquared_(radiusSquared),
        bound_(loosen(radiusSquared)) {}

  // nanoflann's result-set interface.
  bool full() const { return true; }
  double worstDist() const { return bound_; }
  bool addPoint(double, std::uint32_t k) {
    const std::uint32_t i = kept_[k];
    const double d2 = ql::squaredDistance(query_, records_[i]);
    if (d2 <= ql::kCoincidentSquared) {
      coincident_ = true;
      return false;  // it stays, whatever else lies near
    }
    if (!(d2 <= radiusSquared_)) return true;
    if (d2 < best_ || (d2 == best_ && i < index_)) {
      best_ = d2;
      index_ = i;
      bound_ = loosen(d2);
    }
    return true;
  }

  // The record the query moves onto, or null when it stays.
  const ql::ConformPoint *target() const {
    if (coincident_ || index_ == kNone) return nullptr;
    return &records_[index_];
  }

 private:
  static constexpr std::uint32_t kNone =
      std::numeric_limits<std::uint32_t>::max();
  static double loosen(double d2) { return d2 + d2 * 0x1p-30; }

  const ql::ConformPoint *records_;
  const std::uint32_t *kept_;
  const double *query_;
  double radiusSquared_;
  double bound_;
  double best_ = std::numeric_limits<double>::infinity();
  std::uint32_t index_ = kNone;
  bool coincident_ = false;
};

// The tree over `background` (left in delivery order), built once.
class KdTreeSearch {
 public:
  KdTreeSearch(const ql::ConformPoint *background, std::int32_t backgroundCount)
      : cloud_(firstOfEachPosition(
            background, static_cast<std::uint32_t>(
                            backgroundCount > 0 ? backgroundCount : 0))),
        tree_(3, cloud_,
              nanoflann::KDTreeSingleIndexAdaptorParams(kKdTreeLeafSize)) {}

  // Hands out one decision per moving foreground record, in foreground
  // order, like conformNearest.
  void decide(const ql::ConformPoint *foreground, std::int32_t foregroundCount,
              double radius, ql::ConformMoveFunc move, void *data) const {
    if (cloud_.kept.empty()) return;
    const double radiusSquared = radius * radius;
    const nanoflann::SearchParams params(0, 0.0f, false);
    for (std::int32_t f = 0; f < foregroundCount; ++f) {
      FirstNearest result(cloud_, foreground[f].position, radiusSquared);
      tree_.findNeighbors(result, foreground[f].position, params);
      if (const ql::ConformPoint *target = result.target()) {
        move(data, f, target);
      }
    }
  }

 private:
  RecordCloud cloud_;
  KdTree tree_;
};

}  // namespace qlbench

#endif
