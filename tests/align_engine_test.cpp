// The alignment engine on tiny point sets whose results can be checked by
// hand. Every comparison is bitwise (zero's sign included), because the
// order of operations is the behaviour.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "align/engine.h"

namespace {

using ql::AlignContext;
using ql::AlignMoves;
using ql::PositionEntry;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kTiny = std::numeric_limits<double>::denorm_min();
constexpr double kHuge = std::numeric_limits<double>::max();

struct Point {
  double x, y, z;
};

std::uint64_t bitsOf(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Same double bit for bit; any NaN matches any NaN.
::testing::AssertionResult sameDouble(double expected, double actual) {
  if (std::isnan(expected) && std::isnan(actual)) {
    return ::testing::AssertionSuccess();
  }
  if (bitsOf(expected) == bitsOf(actual)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "expected " << expected << " (bits " << std::hex << bitsOf(expected)
         << "), got " << actual << " (bits " << bitsOf(actual) << ")";
}

void expectEntry(const PositionEntry &entry, Point expected,
                 const std::string &what) {
  EXPECT_TRUE(sameDouble(expected.x, entry.v[0])) << what << " x";
  EXPECT_TRUE(sameDouble(expected.y, entry.v[1])) << what << " y";
  EXPECT_TRUE(sameDouble(expected.z, entry.v[2])) << what << " z";
  EXPECT_TRUE(sameDouble(0.0, entry.v[3])) << what << " fourth component";
}

// A context over its own buffer of count + 1 entries, the way the command
// lays them out.
struct EngineRun {
  explicit EngineRun(const std::vector<Point> &points, std::uint32_t mask = 7)
      : buffer(points.size() + 1) {
    for (std::size_t i = 0; i < points.size(); ++i) {
      buffer[i] = PositionEntry{{points[i].x, points[i].y, points[i].z, 0.0}};
    }
    context.positions = buffer.data();
    context.axisMask = mask;
    count = static_cast<std::int32_t>(points.size());
  }
  std::vector<PositionEntry> buffer;
  AlignContext context{};
  std::int32_t count = 0;
};

// ---- Reference rows --------------------------------------------------------

struct RowsCase {
  const char *name;
  std::vector<Point> points;
  Point start, end, min, mid, max;
};

TEST(AlignEngineRows, TableOfPointSets) {
  // clang-format off
  const RowsCase cases[] = {
      {"one point: every row is the point",
       {{1, -2, 3}},
       {1, -2, 3}, {1, -2, 3}, {1, -2, 3}, {1, -2, 3}, {1, -2, 3}},
      {"two points along x",
       {{1, 0, 0}, {3, 0, 0}},
       {1, 0, 0}, {3, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}},
      {"start and end are scan order, not extremes",
       {{5, 1, -1}, {-4, 7, 2}, {0, -3, 9}, {2, 2, 2}},
       {5, 1, -1}, {2, 2, 2}, {-4, -3, -1}, {0.5, 2, 4}, {5, 7, 9}},
      // Later entries win on equal values: -0 after +0 becomes min and max.
      {"a tie takes the later entry's zero",
       {{0.0, -0.0, 1}, {-0.0, 0.0, 1}},
       {0.0, -0.0, 1}, {-0.0, 0.0, 1}, {-0.0, 0.0, 1}, {-0.0, 0.0, 1},
       {-0.0, 0.0, 1}},
      // A NaN in the middle is taken, then replaced by the next value, since
      // no comparison with it is true; a NaN last stays.
      {"NaN: the later value is taken",
       {{0, 1, 4}, {kNaN, 5, 2}, {3, kNaN, 3}},
       {0, 1, 4}, {3, kNaN, 3}, {3, kNaN, 2}, {3, kNaN, 3}, {3, kNaN, 4}},
      // mid is min * 0.5 + max * 0.5: no overflow where (min + max) * 0.5
      // would give infinity.
      {"mid halves before it adds",
       {{kHuge, -kHuge, 0}, {kHuge, -kHuge, 0}},
       {kHuge, -kHuge, 0}, {kHuge, -kHuge, 0}, {kHuge, -kHuge, 0},
       {kHuge, -kHuge, 0}, {kHuge, -kHuge, 0}},
      // Halving the smallest subnormal rounds to 0, so two equal points give
      // mid 0, while a single point's mid is min itself.
      {"mid of two smallest subnormals rounds to zero",
       {{kTiny, 0, 0}, {kTiny, 0, 0}},
       {kTiny, 0, 0}, {kTiny, 0, 0}, {kTiny, 0, 0}, {0, 0, 0}, {kTiny, 0, 0}},
      {"mid of one smallest subnormal is the point",
       {{kTiny, 0, 0}},
       {kTiny, 0, 0}, {kTiny, 0, 0}, {kTiny, 0, 0}, {kTiny, 0, 0},
       {kTiny, 0, 0}},
  };
  // clang-format on
  for (const RowsCase &c : cases) {
    SCOPED_TRACE(c.name);
    EngineRun run(c.points);
    ql::computeReferenceRows(&run.context, run.count);
    expectEntry(run.context.rows[ql::kRowStart], c.start, "start");
    expectEntry(run.context.rows[ql::kRowEnd], c.end, "end");
    expectEntry(run.context.rows[ql::kRowMin], c.min, "min");
    expectEntry(run.context.rows[ql::kRowMid], c.mid, "mid");
    expectEntry(run.context.rows[ql::kRowMax], c.max, "max");
  }
}

TEST(AlignEngineRows, ReadsOnlyTheCountedEntries) {
  // The extra zero entry after the points must not pull min down to 0.
  EngineRun run({{1, 2, 3}, {4, 5, 6}});
  ql::computeReferenceRows(&run.context, run.count);
  expectEntry(run.context.rows[ql::kRowMin], {1, 2, 3}, "min");
}

// ---- Fill ------------------------------------------------------------------

TEST(AlignEngineFill, EveryMaskMovesItsAxesOfEveryPoint) {
  struct Case {
    std::uint32_t mask;
    Point first, second;
  };
  // Points (1, 2, 3) and (4, 5, 6), target (7, 8, 9).
  // clang-format off
  const Case cases[] = {
      {0, {7, 8, 9}, {7, 8, 9}},           // 0 means all three
      {1, {7, 2, 3}, {7, 5, 6}},
      {2, {1, 8, 3}, {4, 8, 6}},
      {3, {7, 8, 3}, {7, 8, 6}},
      {4, {1, 2, 9}, {4, 5, 9}},
      {5, {7, 2, 9}, {7, 5, 9}},
      {6, {1, 8, 9}, {4, 8, 9}},
      {7, {7, 8, 9}, {7, 8, 9}},
      {8, {7, 8, 9}, {7, 8, 9}},           // 7 or more: all three
      {9, {7, 8, 9}, {7, 8, 9}},
      {0xFFFFFFFFu, {7, 8, 9}, {7, 8, 9}},
  };
  // clang-format on
  for (const Case &c : cases) {
    SCOPED_TRACE("mask " + std::to_string(c.mask));
    EngineRun run({{1, 2, 3}, {4, 5, 6}}, c.mask);
    run.context.rows[ql::kRowTarget] = PositionEntry{{7, 8, 9, 0}};
    const AlignMoves moves = ql::fillTarget(&run.context, run.count);
    EXPECT_EQ(0, moves.first);
    EXPECT_EQ(2, moves.end);
    expectEntry(run.buffer[0], c.first, "point 0");
    expectEntry(run.buffer[1], c.second, "point 1");
    expectEntry(run.buffer[2], {0, 0, 0}, "spare entry");
  }
}

TEST(AlignEngineFill, UnchangedPointsAreStillReportedAsMoved) {
  // The target equals the only point: nothing changes, yet it is moved.
  EngineRun run({{2, 2, 2}}, 1);
  run.context.rows[ql::kRowTarget] = PositionEntry{{2, 0, 0, 0}};
  const AlignMoves moves = ql::fillTarget(&run.context, run.count);
  EXPECT_EQ(0, moves.first);
  EXPECT_EQ(1, moves.end);
  expectEntry(run.buffer[0], {2, 2, 2}, "point");
}

// ---- Start-to-end: shared expectations ----------------------------------

struct StartToEndCase {
  const char *name;
  std::uint32_t mask;
  std::vector<Point> points;
  std::vector<Point> expected;  // every entry, first and last included
};

void checkStartToEnd(const StartToEndCase &c,
                     AlignMoves (*operation)(AlignContext *, std::int32_t)) {
  SCOPED_TRACE(c.name);
  EngineRun run(c.points, c.mask);
  const AlignMoves moves = operation(&run.context, run.count);
  EXPECT_EQ(1, moves.first);
  EXPECT_EQ(run.count - 1, moves.end);
  ASSERT_EQ(c.points.size(), c.expected.size());
  for (std::size_t i = 0; i < c.expected.size(); ++i) {
    expectEntry(run.buffer[i], c.expected[i], "entry " + std::to_string(i));
  }
}

// ---- Even spacing ----------------------------------------------------------

TEST(AlignEngineSpacing, TableOfSpacings) {
  // clang-format off
  const StartToEndCase cases[] = {
      {"three points: the middle one halfway on the masked axes", 5,
       {{0, 0, 0}, {9, 9, 9}, {2, 4, 6}},
       {{0, 0, 0}, {1, 9, 3}, {2, 4, 6}}},
      {"five points from x 0 to 4 land on 1, 2, 3 whatever they were", 1,
       {{0, 5, 5}, {3.7, 5, 5}, {-8, 5, 5}, {0.1, 5, 5}, {4, 5, 5}},
       {{0, 5, 5}, {1, 5, 5}, {2, 5, 5}, {3, 5, 5}, {4, 5, 5}}},
      {"spacing is by scan order, not along the line", 2,
       {{0, 10, 0}, {0, 0, 0}, {0, 20, 0}, {0, 40, 0}},
       {{0, 10, 0}, {0, 20, 0}, {0, 30, 0}, {0, 40, 0}}},
      {"mask 0 spaces all three axes", 0,
       {{0, 0, 0}, {7, 7, 7}, {2, -2, 4}},
       {{0, 0, 0}, {1, -1, 2}, {2, -2, 4}}},
      // From 1 to 2 in ten steps the running sum drifts: 1.9000000000000008
      // where 1 + 9 * 0.1 would give 1.9.
      {"the running sum, not first + i * step", 1,
       {{1, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0},
        {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {2, 0, 0}},
       {{1, 0, 0}, {1.1, 0, 0}, {1.2000000000000002, 0, 0},
        {1.3000000000000003, 0, 0}, {1.4000000000000004, 0, 0},
        {1.5000000000000004, 0, 0}, {1.6000000000000005, 0, 0},
        {1.7000000000000006, 0, 0}, {1.8000000000000007, 0, 0},
        {1.9000000000000008, 0, 0}, {2, 0, 0}}},
  };
  // clang-format on
  for (const StartToEndCase &c : cases) checkStartToEnd(c, ql::spaceEvenly);
}

TEST(AlignEngineSpacing, RunningSumCaseDiffersFromTheProduct) {
  // Guards the table above: the case only has teeth if the two orders
  // really give different doubles.
  const double step = (2.0 - 1.0) * (1.0 / 10.0);
  double running = 1.0;
  for (int i = 1; i <= 9; ++i) running += step;
  EXPECT_NE(bitsOf(running), bitsOf(1.0 + 9 * step));
}

// ---- Line projection -------------------------------------------------------

TEST(AlignEngineProjection, MultiAxisMasks) {
  // Line from (0, 0, 0) to (2, 2, 2); the interior point (1, 0, 2) has
  // t = (2*2 + 1*2) + 0*2 = 6, L2 = 12, so its projection is (1, 1, 1).
  // A t without z would give 1/3.
  // clang-format off
  const std::vector<Point> points = {{0, 0, 0}, {1, 0, 2}, {2, 2, 2}};
  const StartToEndCase cases[] = {
      {"mask 3: x and y from a t that includes z; z kept", 3, points,
       {{0, 0, 0}, {1, 1, 2}, {2, 2, 2}}},
      {"mask 5: x and z", 5, points, {{0, 0, 0}, {1, 0, 1}, {2, 2, 2}}},
      {"mask 6: y and z", 6, points, {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}},
      {"mask 7: the orthogonal projection", 7, points,
       {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}},
      {"mask 0 is mask 7", 0, points, {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}},
      // (t * d) * inv + p0 in that order: t = 7, (7 * 7) * (1/49) is
      // 0.9999999999999999, where 7 * (7 * (1/49)) would be 1.
      {"product before the reciprocal", 7,
       {{0, 0, 0}, {1, 5, 5}, {7, 0, 0}},
       {{0, 0, 0}, {0.9999999999999999, 0, 0}, {7, 0, 0}}},
  };
  // clang-format on
  for (const StartToEndCase &c : cases) checkStartToEnd(c, ql::projectOntoLine);
}

TEST(AlignEngineProjection, OneAxisMasks) {
  // clang-format off
  const StartToEndCase cases[] = {
      // slope = 4 * (1/2) = 2 on x against z.
      {"mask 1: x follows z", 1,
       {{0, 0, 0}, {9, 9, 1}, {4, 0, 2}},
       {{0, 0, 0}, {2, 9, 1}, {4, 0, 2}}},
      {"mask 2: y follows z", 2,
       {{0, 0, 0}, {9, 9, 1}, {0, 4, 2}},
       {{0, 0, 0}, {9, 2, 1}, {0, 4, 2}}},
      {"mask 4: z follows y", 4,
       {{0, 0, 0}, {9, 1, 9}, {0, 2, 4}},
       {{0, 0, 0}, {9, 1, 2}, {0, 2, 4}}},
      {"mask 1, first and last at one z: the first point's x", 1,
       {{3, 0, 5}, {9, 9, 1}, {7, 0, 5}},
       {{3, 0, 5}, {3, 9, 1}, {7, 0, 5}}},
      {"mask 4, first and last at one y: the first point's z", 4,
       {{0, 5, -2}, {1, 1, 9}, {0, 5, 8}},
       {{0, 5, -2}, {1, 1, -2}, {0, 5, 8}}},
      // 2^-53 is strictly below the guard: level.
      {"parameter difference below 2^-52 counts as level", 1,
       {{1, 0, 0}, {5, 0, 1}, {3, 0, 0x1p-53}},
       {{1, 0, 0}, {1, 0, 1}, {3, 0, 0x1p-53}}},
      // 2^-52 itself is not below it: slope = 2 * 2^52, x = 1 * slope + 1.
      {"parameter difference of exactly 2^-52 gives a slope", 1,
       {{1, 0, 0}, {5, 0, 1}, {3, 0, 0x1p-52}},
       {{1, 0, 0}, {2.0 * (1.0 / 0x1p-52) + 1.0, 0, 1}, {3, 0, 0x1p-52}}},
  };
  // clang-format on
  for (const StartToEndCase &c : cases) checkStartToEnd(c, ql::projectOntoLine);
}

TEST(AlignEngineProjection, LineWithoutLengthLeavesInteriorPoints) {
  // clang-format off
  const StartToEndCase cases[] = {
      {"first and last coincide", 7,
       {{1, 2, 3}, {5, 6, 7}, {0, 0, 0}, {1, 2, 3}},
       {{1, 2, 3}, {5, 6, 7}, {0, 0, 0}, {1, 2, 3}}},
      // An interior point on the first point would give 0 * inf = NaN.
      {"coincident, an interior point on them", 3,
       {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}},
       {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}}},
      // The squared length underflows to a subnormal whose reciprocal is
      // infinite.
      {"so close that the squared length underflows", 7,
       {{0, 0, 0}, {0, 0, 0}, {1, 1, 1}, {1e-160, 0, 0}},
       {{0, 0, 0}, {0, 0, 0}, {1, 1, 1}, {1e-160, 0, 0}}},
  };
  // clang-format on
  for (const StartToEndCase &c : cases) checkStartToEnd(c, ql::projectOntoLine);
}

TEST(AlignEngineMasks, EffectiveMask) {
  const std::uint32_t expected[] = {7, 1, 2, 3, 4, 5, 6, 7, 7, 7, 7};
  for (std::uint32_t mask = 0; mask < 11; ++mask) {
    EXPECT_EQ(expected[mask], ql::effectiveAxisMask(mask)) << "mask " << mask;
  }
}

}  // namespace
