// The conform's nearest search against the literal nested loop
// (tests/reference): on every scene family and on seeded random scenes,
// both must decide the same for every foreground record: stay, or move
// onto the same background record, named by its identifier (the search
// reorders the records, so neither a pointer nor an index would do). Of
// equally near records the first in delivery order is the one to take.
//
// The base seed is printed; QL_CONFORM_SEED=N replays a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "conform/nearest.h"
#include "conform/nearest_index.h"
#include "tests/reference/conform_reference.h"
#include "tests/reference/conform_scenes.h"

namespace ql {
namespace scenes {
// gtest names a family by this in its messages.
void PrintTo(const Family &family, std::ostream *out) { *out << family.name; }
}  // namespace scenes
}  // namespace ql

namespace {

using ql::ConformPoint;
using ql::scenes::Scene;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One foreground record's fate.
struct Answer {
  bool moves = false;
  LWPntID target = nullptr;
  double position[3] = {0, 0, 0};
  double squared = 0;
};

// Collects the decisions of one search, checking on the way what the
// interface promises: foreground order, each record at most once, and a
// target that is one of the background records handed in.
struct Decisions {
  const ConformPoint *foreground;
  std::int32_t foregroundCount;
  const ConformPoint *background;
  std::int32_t backgroundCount;
  std::vector<Answer> answers;
  std::int32_t last = -1;
  std::string problem;
};

Decisions decisionsFor(const ConformPoint *foreground,
                       std::int32_t foregroundCount,
                       const ConformPoint *background,
                       std::int32_t backgroundCount) {
  return {foreground,
          foregroundCount,
          background,
          backgroundCount,
          std::vector<Answer>(static_cast<std::size_t>(foregroundCount)),
          -1,
          {}};
}

void collect(void *data, std::int32_t f, const ConformPoint *target) {
  auto *d = static_cast<Decisions *>(data);
  if (!d->problem.empty()) return;
  char text[160];
  if (f < 0 || f >= d->foregroundCount) {
    std::snprintf(text, sizeof text, "decision for foreground %d of %d", f,
                  d->foregroundCount);
    d->problem = text;
    return;
  }
  if (f <= d->last) {
    std::snprintf(text, sizeof text,
                  "decision for foreground %d after one for %d: not in "
                  "foreground order",
                  f, d->last);
    d->problem = text;
    return;
  }
  d->last = f;
  const auto offset = reinterpret_cast<std::uintptr_t>(target) -
                      reinterpret_cast<std::uintptr_t>(d->background);
  if (target < d->background || target >= d->background + d->backgroundCount ||
      offset % sizeof(ConformPoint) != 0) {
    std::snprintf(text, sizeof text,
                  "foreground %d moves onto a pointer outside the background "
                  "records",
                  f);
    d->problem = text;
    return;
  }
  Answer &a = d->answers[static_cast<std::size_t>(f)];
  a.moves = true;
  a.target = target->id;
  std::memcpy(a.position, target->position, sizeof a.position);
  a.squared = ql::squaredDistance(d->foreground[f], *target);
}

std::string describe(const Answer &a) {
  if (!a.moves) return "stays";
  char text[200];
  std::snprintf(
      text, sizeof text,
      "moves onto background id %lld (%.17g %.17g %.17g) at d2 "
      "%.17g",
      static_cast<long long>(reinterpret_cast<std::uintptr_t>(a.target)),
      a.position[0], a.position[1], a.position[2], a.squared);
  return text;
}

bool sameAnswer(const Answer &e, const Answer &a) {
  return e.moves == a.moves && (!e.moves || e.target == a.target);
}

// Empty when the search decides like the literal loop on every foreground
// record; otherwise the first difference and how many records differ.
std::string compareWithReference(const Scene &scene) {
  const auto fgCount = static_cast<std::int32_t>(scene.foreground.size());
  const auto bgCount = static_cast<std::int32_t>(scene.background.size());
  Decisions expected = decisionsFor(scene.foreground.data(), fgCount,
                                    scene.background.data(), bgCount);
  if (!ql::reference::conformReference(scene.background.data(), bgCount,
                                       scene.foreground.data(), fgCount,
                                       scene.radius, collect, &expected)) {
    return "the reference had no memory";
  }
  if (!expected.problem.empty()) return "reference: " + expected.problem;

  std::vector<ConformPoint> background = scene.background;
  Decisions actual = decisionsFor(scene.foreground.data(), fgCount,
                                  background.data(), bgCount);
  if (!ql::conformNearest(background.data(), bgCount, scene.foreground.data(),
                          fgCount, scene.radius, collect, &actual)) {
    return "the search had no memory";
  }
  if (!actual.problem.empty()) return actual.problem;

  std::size_t differing = 0;
  std::size_t first = 0;
  for (std::size_t i = 0; i < scene.foreground.size(); ++i) {
    if (sameAnswer(expected.answers[i], actual.answers[i])) continue;
    if (differing++ == 0) first = i;
  }
  if (differing > 0) {
    const double *p = scene.foreground[first].position;
    char head[200];
    std::snprintf(head, sizeof head,
                  "first differing foreground index %zu (%.17g %.17g %.17g): ",
                  first, p[0], p[1], p[2]);
    char tail[96];
    std::snprintf(tail, sizeof tail,
                  "; %zu of %zu foreground records differ (%.1f %%)", differing,
                  scene.foreground.size(),
                  100.0 * static_cast<double>(differing) /
                      static_cast<double>(scene.foreground.size()));
    return std::string(head) + "expected " + describe(expected.answers[first]) +
           ", got " + describe(actual.answers[first]) + tail;
  }

  // Reordered, not changed: the same records, bit for bit.
  auto byId = [](const ConformPoint &a, const ConformPoint &b) {
    return a.id < b.id;
  };
  std::vector<ConformPoint> before = scene.background;
  std::sort(before.begin(), before.end(), byId);
  std::sort(background.begin(), background.end(), byId);
  if (!before.empty() &&
      std::memcmp(before.data(), background.data(),
                  before.size() * sizeof(ConformPoint)) != 0) {
    return "the background records were changed, not only reordered";
  }
  return {};
}

std::uint64_t baseSeed() {
  static const std::uint64_t seed = [] {
    std::uint64_t s = std::random_device{}();
    if (const char *text = std::getenv("QL_CONFORM_SEED")) {
      s = std::strtoull(text, nullptr, 10);
    }
    std::printf("conform differential seed: %llu (QL_CONFORM_SEED=%llu)\n",
                static_cast<unsigned long long>(s),
                static_cast<unsigned long long>(s));
    return s;
  }();
  return seed;
}

std::string label(const char *family, std::uint64_t seed, const Scene &s,
                  int radiusChoice) {
  char text[200];
  std::snprintf(text, sizeof text,
                "%s, seed %llu (QL_CONFORM_SEED=%llu), radius choice %d "
                "(radius %.17g), %zu foreground x %zu background",
                family, static_cast<unsigned long long>(seed),
                static_cast<unsigned long long>(baseSeed()), radiusChoice,
                s.radius, s.foreground.size(), s.background.size());
  return text;
}

// ---- Every family -------------------------------------------------------

struct Size {
  std::int32_t foreground;
  std::int32_t background;
};

// Small ones for the edges of the index, one past the size from which the
// search orders its queries by cell, and one large enough for several
// chunks of queries; all in seconds under the sanitizers too.
constexpr Size kSizes[] = {{1, 1}, {7, 5}, {600, 800}, {2000, 1500}};
constexpr Size kLargeSize = {9000, 9000};
// Radii tried on every family besides its own: unbounded, below the
// coincidence threshold's root and NaN (nothing can move).
constexpr double kExtraRadii[] = {kInf, 1e-9, kNaN};

class ConformFamilies : public ::testing::TestWithParam<ql::scenes::Family> {};

TEST_P(ConformFamilies, DecideLikeTheLiteralLoop) {
  const ql::scenes::Family &family = GetParam();
  const std::uint64_t base = baseSeed();
  int failures = 0;
  int scenes = 0;
  auto check = [&](const Scene &scene, std::uint64_t seed, int choice) {
    ++scenes;
    const std::string difference = compareWithReference(scene);
    if (difference.empty()) return;
    if (++failures <= 3) {
      ADD_FAILURE() << label(family.name, seed, scene, choice) << ": "
                    << difference;
    }
  };
  for (int choice = 0; choice < family.radiusChoices; ++choice) {
    for (std::uint64_t seed = base; seed < base + 2; ++seed) {
      for (const Size &size : kSizes) {
        check(family.make(size.foreground, size.background, seed, choice), seed,
              choice);
      }
    }
  }
  for (const double radius : kExtraRadii) {
    Scene scene = family.make(600, 800, base, 0);
    scene.radius = radius;
    check(scene, base, -1);
  }
  check(family.make(kLargeSize.foreground, kLargeSize.background, base, 0),
        base, 0);
  if (failures > 3) {
    ADD_FAILURE() << family.name << ": " << failures << " of " << scenes
                  << " scenes differ (the first three above)";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, ConformFamilies, ::testing::ValuesIn(ql::scenes::families()),
    [](const ::testing::TestParamInfo<ql::scenes::Family> &param) {
      return std::string(param.param.name);
    });

// ---- Fixtures ------------------------------------------------------------

Scene fixture(std::vector<ConformPoint> foreground,
              std::vector<ConformPoint> background, double radius) {
  Scene s;
  s.foreground = std::move(foreground);
  s.background = std::move(background);
  s.radius = radius;
  ql::scenes::name(s);
  return s;
}

ConformPoint at(double x, double y, double z) {
  return ql::scenes::point(x, y, z);
}

// The background spans more than the double range along y, radius 1e308
// (radius² +inf: every record is a candidate):
//
//   fg  -4   9   10
//   bg  10  1e308  2    d² +inf
//       10  20     9    d² 318
//        7   9     4    d² 157
//        4  13    13    d² 89    <- nearest
//        4 -1e308 10    d² +inf
TEST(ConformNearest, SpanBeyondTheDoubleRangeKeepsTheNearest) {
  const Scene s = fixture({at(-4, 9, 10)},
                          {at(10, 1e308, 2), at(10, 20, 9), at(7, 9, 4),
                           at(4, 13, 13), at(4, -1e308, 10)},
                          1e308);
  EXPECT_EQ(compareWithReference(s), "");

  std::vector<ConformPoint> background = s.background;
  Decisions d = decisionsFor(s.foreground.data(), 1, background.data(), 5);
  ASSERT_TRUE(ql::conformNearest(background.data(), 5, s.foreground.data(), 1,
                                 s.radius, collect, &d));
  ASSERT_EQ(d.problem, "");
  EXPECT_EQ(describe(d.answers[0]),
            describe({true, ql::scenes::backgroundId(3), {4, 13, 13}, 89}));
}

// A uniform cloud (or a lattice, queries between its points: ties) of a
// size that puts the search's grid to work, scaled and shifted to every
// magnitude a double holds: the grid's faces are coordinates of the cell
// function itself, so it must vouch for nothing the literal loop decides
// otherwise, at 10^-310 (subnormal), 10^300, or 10^15 away from the
// origin.
TEST(ConformNearest, GridDecidesLikeTheLiteralLoopAtEveryMagnitude) {
  struct Row {
    double scale, offset;
  };
  const Row rows[] = {{1, 0},     {1e-310, 0},    {1e-300, -1e-300},
                      {1e300, 0}, {1e150, 1e300}, {1e-5, 1e15},
                      {3, -1e15}, {1, 7}};
  const double radii[] = {0.5, 2.0, 1e-3};
  std::uint64_t state = 5;
  auto next = [&state] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state >> 33;
  };
  for (const Row &row : rows) {
    for (int lattice = 0; lattice < 2; ++lattice) {
      for (const double radius : radii) {
        auto place = [&](bool between) {
          ConformPoint p{};
          for (double &c : p.position) {
            const double u =
                lattice ? static_cast<double>(next() % 12)
                        : static_cast<double>(next() % 100000) / 10000.0;
            c = row.offset + (u + (between ? 0.5 : 0.0)) * row.scale;
          }
          return p;
        };
        std::vector<ConformPoint> background, foreground;
        for (int i = 0; i < 1500; ++i) background.push_back(place(false));
        for (int i = 0; i < 400; ++i) {
          foreground.push_back(place(lattice && i % 2 == 1));
        }
        const Scene s = fixture(foreground, background, radius * row.scale);
        EXPECT_EQ(compareWithReference(s), "")
            << "scale " << row.scale << ", offset " << row.offset
            << (lattice ? ", lattice" : ", uniform") << ", radius "
            << radius * row.scale;
      }
    }
  }
}

// Most records in a small blob, a few spread wide (some at the ends of the
// double range): the grid is then laid over the blob alone, and every
// record beyond it falls in its outermost cells. Queries in the blob, on
// a lattice of ties inside it, along lines that cross its edge (where the
// outermost cells begin) and among the wide records.
TEST(ConformNearest, GridOverACrowdedBlobDecidesLikeTheLiteralLoop) {
  struct Row {
    const char *name;
    double blob, centre;  // the blob's edge and where it sits
    double wide;          // how far the spread records reach
    bool lattice;         // the blob's records on a lattice (ties)
  };
  const Row rows[] = {
      {"a cluster and far records", 1e-3, 0.0, 1.0, false},
      {"a lattice blob among wide records", 1.0, 100.0, 1e6, true},
      {"a blob far from the origin", 1e-6, 1e15, 1e16, false},
      {"wide records at the ends of the range", 1.0, 0.0, 1.7e308, false},
      {"a subnormal blob", 1e-310, 0.0, 1.0, false},
  };
  std::uint64_t state = 11;
  auto unit = [&state] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(state >> 11) * 0x1p-53;
  };
  for (const Row &row : rows) {
    auto inBlob = [&](double u) {
      const double v = row.lattice ? std::floor(u * 16.0) / 16.0 : u;
      return row.centre + (v - 0.5) * row.blob;
    };
    std::vector<ConformPoint> background, foreground;
    for (int i = 0; i < 3000; ++i) {
      if (i % 10 == 3) {
        background.push_back(at((unit() * 2 - 1) * row.wide,
                                (unit() * 2 - 1) * row.wide,
                                (unit() * 2 - 1) * row.wide));
      } else {
        background.push_back(
            at(inBlob(unit()), inBlob(unit()), inBlob(unit())));
      }
    }
    for (int i = 0; i < 300; ++i) {
      foreground.push_back(at(inBlob(unit()), inBlob(unit()), inBlob(unit())));
      // Between the lattice's points (ties) or anywhere in the blob.
      const double half = row.lattice ? 1.0 / 32.0 : 0.0;
      foreground.push_back(at(inBlob(unit()) + half * row.blob,
                              inBlob(unit()) + half * row.blob,
                              inBlob(unit())));
      // Across the blob's edge along x, out to twice its size.
      foreground.push_back(
          at(inBlob(-0.5 + 2.0 * (i / 300.0)), inBlob(unit()), inBlob(unit())));
      foreground.push_back(at((unit() * 2 - 1) * row.wide,
                              (unit() * 2 - 1) * row.wide, inBlob(unit())));
    }
    for (const double radius : {row.blob * 0.01, row.blob, ql::scenes::kInf}) {
      const Scene s = fixture(foreground, background, radius);
      EXPECT_EQ(compareWithReference(s), "")
          << row.name << ", radius " << radius;
    }
  }
}

// The index over `records` (reordered in place), with its memory.
struct BuiltIndex {
  explicit BuiltIndex(std::vector<ConformPoint> *records,
                      std::size_t queries = 1)
      : plan(ql::planNearest(records->size())), block(plan.bytes + 16) {
    aligned = reinterpret_cast<unsigned char *>(
        (reinterpret_cast<std::uintptr_t>(block.data()) + 15) / 16 * 16);
    ql::buildNearest(&index, records->data(),
                     static_cast<std::uint32_t>(records->size()), 1.0, queries,
                     &plan, aligned);
  }

  // The most records of any leaf (a point leaf counts one).
  std::uint32_t largestLeaf() const {
    struct Child {
      std::uint32_t kind, node, begin, end;
    };
    std::vector<Child> pending = {{index.rootKind, 0, 0, index.indexed}};
    std::uint32_t largest = 0;
    while (!pending.empty()) {
      const Child c = pending.back();
      pending.pop_back();
      if (c.kind == ql::kLeafChild) {
        largest = std::max(largest, c.end - c.begin);
      } else if (c.kind == ql::kNodeChild) {
        const ql::KdNode &n = index.nodes[c.node];
        pending.push_back(
            {ql::lowerKind(n.info), c.node + 1, c.begin, n.split});
        pending.push_back({ql::upperKind(n.info), n.upper, n.split, c.end});
      } else {
        largest = std::max(largest, 1u);
      }
    }
    return largest;
  }

  ql::NearestLayout plan;
  std::vector<unsigned char> block;
  unsigned char *aligned;  // the search's block within `block`
  ql::NearestIndex index;
};

// A cloud spread evenly over its bounds, with cells of about ten records
// at the planned level, takes the next level over a frame stretched about
// its centre. One that also holds clumps is crowded there and keeps the
// planned level (its frame's keys worked out again): clumps of 13 records,
// about a quarter of them, leave the planned level uncrowded; one cluster
// of most records crowds both. Either way, and far from the origin or at
// subnormal sizes, the decisions are the literal loop's.
TEST(ConformNearest, EvenCloudsOnAStretchedFrameDecideLikeTheLiteralLoop) {
  struct Row {
    const char *name;
    double origin, size;
    int clumped, clump;  // records of the 5000 in clumps of size / 1000
    bool finer;          // the next level taken
  };
  const Row rows[] = {
      {"an even cloud", 0.0, 1.0, 0, 1, true},
      {"an even cloud at 1e15", 1e15, 100.0, 0, 1, true},
      {"a subnormal even cloud", 0.0, 1e-310, 0, 1, true},
      {"an even cloud with clumps", 5.0, 2.0, 1300, 13, false},
      {"an even cloud holding a cluster", -3.0, 10.0, 3500, 3500, false},
  };
  std::uint64_t state = 29;
  auto unit = [&state] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(state >> 11) * 0x1p-53;
  };
  for (const Row &row : rows) {
    auto coordinate = [&](double u) { return row.origin + u * row.size; };
    std::vector<ConformPoint> background, foreground;
    double clump[3] = {0.0, 0.0, 0.0};
    for (int i = 0; i < 5000; ++i) {
      if (i < row.clumped) {
        if (i % row.clump == 0) {
          for (double &c : clump) c = unit() * 0.999;
        }
        background.push_back(at(coordinate(clump[0] + unit() * 1e-3),
                                coordinate(clump[1] + unit() * 1e-3),
                                coordinate(clump[2] + unit() * 1e-3)));
      } else {
        background.push_back(
            at(coordinate(unit()), coordinate(unit()), coordinate(unit())));
      }
    }
    for (int i = 0; i < 400; ++i) {
      foreground.push_back(
          at(coordinate(unit()), coordinate(unit()), coordinate(unit())));
      // Near a clump, beyond the bounds, and on a record.
      const ConformPoint &near = background[static_cast<std::size_t>(i) * 5];
      foreground.push_back(at(near.position[0] + row.size * 1e-4,
                              near.position[1], near.position[2]));
      foreground.push_back(at(coordinate(-0.2 + 1.4 * unit()),
                              coordinate(1.0 + unit()), coordinate(unit())));
      foreground.push_back(background[static_cast<std::size_t>(i) * 7]);
    }
    std::vector<ConformPoint> records = background;
    const BuiltIndex built(&records);
    const ql::CurveGrid &grid = built.index.grid;
    EXPECT_EQ(
        grid.occupied == nullptr && grid.level == built.plan.gridLevel + 1,
        row.finer)
        << row.name << ": level " << grid.level << ", planned "
        << built.plan.gridLevel;
    for (const double radius : {row.size * 0.01, row.size, ql::scenes::kInf}) {
      const Scene s = fixture(foreground, background, radius);
      EXPECT_EQ(compareWithReference(s), "")
          << row.name << ", radius " << radius;
    }
  }
}

// Records over [0, 8]^3 make a grid of 8 x 8 x 8 cells of side 1, with
// faces at the integers. The query at (2, 2, 2) looks at the block of
// cells [1, 3) along each axis (1 off each face), then at the ring of
// cells up to 4. Two records lie equally near it, one inside and one
// beyond a face at exactly the face's distance (or, at 1 - 2^-53, a
// difference that rounds to it): the first delivered must win, so a
// face's distance must not vouch for an equally near record, and a cell
// whose gap equals the best distance (or the radius) must be measured.
TEST(ConformNearest, TiesAtTheGridsFacesGoToTheFirstDelivered) {
  const double q = 2.0;
  struct Row {
    const char *name;
    double beyond;  // along the axis, beyond a face
    double inside;  // along another axis: nearer to the query, or on a ring
  };
  const Row rows[] = {
      {"on the block's upper face", 3.0, 1.0},
      {"below the block's lower face, rounded to its distance", 1.0 - 0x1p-53,
       1.0},
      {"on the ring's upper face", 4.0, 0.0},
  };
  std::uint64_t state = 5;
  auto unit = [&state] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(state >> 11) * 0x1p-53;
  };
  std::vector<ConformPoint> filler = {at(0, 0, 0), at(8, 8, 8)};
  for (int i = 0; i < 1100; ++i) {
    filler.push_back(at(5 + 3 * unit(), 8 * unit(), 8 * unit()));
  }
  {
    // The premise: the grid these records make.
    std::vector<ConformPoint> records = filler;
    records.push_back(at(q, q, q + 1));
    records.push_back(at(q + 1, q, q));
    const BuiltIndex built(&records);
    ASSERT_EQ(built.index.grid.level, 3);
    for (int a = 0; a < 3; ++a) {
      for (int i = 1; i < 8; ++i) ASSERT_EQ(built.index.grid.faces[a][i], i);
    }
  }
  for (const Row &row : rows) {
    for (int a = 0; a < 3; ++a) {
      const int b = (a + 1) % 3;
      double beyond[3] = {q, q, q}, inside[3] = {q, q, q};
      beyond[a] = row.beyond;
      inside[b] = row.inside;
      for (const bool beyondFirst : {true, false}) {
        std::vector<ConformPoint> background;
        const ConformPoint pair[2] = {at(beyond[0], beyond[1], beyond[2]),
                                      at(inside[0], inside[1], inside[2])};
        background.push_back(pair[beyondFirst ? 0 : 1]);
        background.push_back(pair[beyondFirst ? 1 : 0]);
        background.insert(background.end(), filler.begin(), filler.end());
        // At radius 2 the pair lies exactly at the radius on the ring.
        for (const double radius : {10.0, 2.0}) {
          const Scene s = fixture({at(q, q, q)}, background, radius);
          EXPECT_EQ(compareWithReference(s), "")
              << row.name << ", axis " << a
              << (beyondFirst ? ", delivered first" : ", delivered second")
              << ", radius " << radius;
        }
      }
    }
  }
}

// Records on a surface crowd the cells of the grid a uniform cloud of as
// many records gets: the grid is then sparse and finer, or over a flat
// surface a grid in its own frame (the premise is checked: a fold makes
// each flat row's surface one for the sparse grid). Queries on the
// surface and just off it, a few cells off it (the ring, the tree), in
// the empty cells between two sheets, across the edges of the cell
// groups, and between lattice records (ties).
TEST(ConformNearest, SparseGridOverSurfacesDecidesLikeTheLiteralLoop) {
  std::uint64_t state = 17;
  auto unit = [&state] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(state >> 11) * 0x1p-53;
  };
  auto onSphere = [&] {
    for (;;) {
      const double x = 2 * unit() - 1, y = 2 * unit() - 1, z = 2 * unit() - 1;
      const double r = std::sqrt(x * x + y * y + z * z);
      if (r > 0.1 && r <= 1) return at(x / r, y / r, z / r);
    }
  };
  struct Row {
    const char *name;
    std::function<ConformPoint(int)> record;
    double scale;   // about the surface's size
    double offset;  // where it sits
    bool flat;      // the flat grid's, not the sparse one's
  };
  auto fold = [](double x, double at) { return std::max(0.0, x - at); };
  const Row rows[] = {
      {"a sphere", [&](int) { return onSphere(); }, 1.0, 0.0, false},
      // A cell of the curve holding more than a leaf: the tree orders it
      // anew, and the grid must still see the curve's own cells.
      {"a sphere with a tight cluster",
       [&](int i) {
         return i % 20 == 0 ? at(1 + 1e-7 * unit(), 1e-7 * unit(), 0.0)
                            : onSphere();
       },
       1.0, 0.0, false},
      {"a plane across z", [&](int) { return at(unit(), unit(), 0.25); }, 1.0,
       0.0, true},
      {"a folded plane",
       [&](int) {
         const double x = unit();
         return at(x, unit(), 0.25 + fold(x, 0.5));
       },
       1.0, 0.0, false},
      {"two sheets apart",
       [&](int i) { return at(unit(), unit(), i % 2 == 0 ? 0.0 : 1.0); }, 1.0,
       0.0, false},
      {"a lattice on a plane",
       [&](int i) { return at(i % 71, i / 71 % 71, 3.0); }, 71.0, 0.0, true},
      {"a lattice on a folded plane",
       [&](int i) { return at(i % 71, i / 71 % 71, 3.0 + fold(i % 71, 35)); },
       71.0, 0.0, false},
      {"a patch at 10^15",
       [&](int) { return at(1e15 + 100 * unit(), 1e15 + 100 * unit(), 1e15); },
       100.0, 1e15, true},
      {"a folded patch at 10^15",
       [&](int) {
         const double x = 100 * unit();
         return at(1e15 + x, 1e15 + 100 * unit(), 1e15 + fold(x, 50));
       },
       100.0, 1e15, false},
  };
  for (const Row &row : rows) {
    std::vector<ConformPoint> background;
    for (int i = 0; i < 5000; ++i) background.push_back(row.record(i));
    {
      std::vector<ConformPoint> records = background;
      const BuiltIndex built(&records);
      if (row.flat) {
        ASSERT_GT(built.index.flat.side[0], 0u) << row.name;
      } else {
        ASSERT_NE(built.index.grid.occupied, nullptr) << row.name;
      }
    }
    std::vector<ConformPoint> foreground;
    const double cell = row.scale / 32;
    for (int i = 0; i < 1200; ++i) {
      ConformPoint p = background[static_cast<std::size_t>(i) * 4];
      switch (i % 6) {
        case 0:  // on a record
          break;
        case 1:  // just off the surface
          p.position[i % 3] += cell * 1e-3 * (unit() - 0.5);
          break;
        case 2:  // a few cells off it
          for (double &c : p.position) c += cell * 6 * (unit() - 0.5);
          break;
        case 3:  // anywhere in the bounds: the empty cells
          p = at(row.offset + row.scale * unit(),
                 row.offset + row.scale * unit(),
                 row.offset + row.scale * unit());
          break;
        case 4:  // between two records: a tie on the lattice
          p.position[0] += 0.5 * (row.scale / 71);
          p.position[1] += 0.5 * (row.scale / 71);
          break;
        default:  // across the cell groups' edges along x
          p.position[0] = row.offset + row.scale * (i / 1200.0);
          break;
      }
      foreground.push_back(p);
    }
    for (const double radius : {cell * 0.5, row.scale, ql::scenes::kInf}) {
      const Scene s = fixture(foreground, background, radius);
      EXPECT_EQ(compareWithReference(s), "")
          << row.name << ", radius " << radius;
    }
  }
}

// A sphere of 97 000 records: its sparse grid's first slots per occupied
// cell run on over the curve keys' room (the premise is checked), written
// behind the pass that reads those keys. Queries from the scene table's
// sphere at two radii, then the queries' chunks in the room after it.
TEST(ConformNearest, SparseGridOverTheKeysRoomDecidesLikeTheLiteralLoop) {
  for (const int radiusChoice : {1, 2}) {
    const Scene s = ql::scenes::sphereSurface(2000, 97000, 5, radiusChoice);
    {
      std::vector<ConformPoint> records = s.background;
      const BuiltIndex built(&records, s.foreground.size());
      const ql::CurveGrid &grid = built.index.grid;
      ASSERT_NE(grid.occupied, nullptr);
      std::size_t cells = 0;
      while (grid.occupiedStart[cells] != built.index.indexed) ++cells;
      const auto *end =
          reinterpret_cast<const unsigned char *>(grid.occupiedStart + cells);
      ASSERT_GT(end, built.aligned + built.plan.keyOffset);
    }
    EXPECT_EQ(compareWithReference(s), "") << "radius " << s.radius;
  }
}

// The sparse grid's search counts a group's occupied cells with the
// processor's instruction where it has one, and with shifts and masks
// where not: both take the same record for every query (the first is the
// one the differential tests above see on a machine that has it).
TEST(ConformNearest, SparseGridCountsCellsAlikeEitherWay) {
  const Scene s = ql::scenes::sphereSurface(20000, 97000, 11, 1);
  std::vector<ConformPoint> records = s.background;
  const BuiltIndex built(&records);
  ASSERT_NE(built.index.grid.occupied, nullptr);
  ql::NearestIndex plain = built.index;
  plain.countsBits = false;
  ql::NearestIndex counting = built.index;
  counting.countsBits = ql::hasBitCountInstruction();
  std::int32_t plainHint = ql::kNoRecord, countingHint = ql::kNoRecord;
  std::size_t differing = 0;
  for (const ConformPoint &q : s.foreground) {
    differing += ql::decideNearest(plain, q.position, &plainHint) !=
                 ql::decideNearest(counting, q.position, &countingHint);
  }
  EXPECT_EQ(differing, 0u);
}

// Records on a plane tilted against every axis crowd every cubic grid, so
// the background gets a grid in the plane's own frame. Its block may only
// vouch for a record nearer than every record beyond it after the frame's
// coordinates have been rounded: queries on the plane, just off it, up to
// ten record spacings off, far off, beyond its edges, and at exact ties
// on a lattice in the plane (its normal (-1, -2, 1) is whole too), with a
// thick slab, a plane far from the origin and a crowded spot on it.
TEST(ConformNearest, FlatGridDecidesLikeTheLiteralLoop) {
  std::uint64_t state = 23;
  auto unit = [&state] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(state >> 11) * 0x1p-53;
  };
  constexpr int kRecords = 20000;
  // The plane spanned by e1 and e2 through `offset` (scaled by `size`),
  // and w along its unit normal.
  const double e1[3] = {1, 0, 1}, e2[3] = {0, 1, 2}, normal[3] = {-1, -2, 1};
  auto onPlane = [&](double u, double v, double w, double offset, double size) {
    double p[3];
    for (int a = 0; a < 3; ++a) {
      p[a] = offset + size * (u * e1[a] + v * e2[a]) +
             w * normal[a] / std::sqrt(6.0);
    }
    return at(p[0], p[1], p[2]);
  };
  const int side = static_cast<int>(std::sqrt(double{kRecords}));
  struct Row {
    const char *name;
    std::function<ConformPoint(int)> record;
    double size;     // along e1 and e2
    double offset;   // where it sits
    double spacing;  // between neighbouring records, about
  };
  const double spacing = 1.0 / side;
  const Row rows[] = {
      {"a tilted plane", [&](int) { return onPlane(unit(), unit(), 0, 0, 1); },
       1.0, 0.0, spacing},
      {"a lattice on a tilted plane",
       [&](int i) { return onPlane(i % side, i / side, 0, 0, 1); },
       double(side), 0.0, 1.0},
      // As thick as the grid takes: queries off it cannot always be vouched.
      {"a thick slab",
       [&](int) {
         return onPlane(unit(), unit(), (unit() - 0.5) * spacing / 10, 0, 1);
       },
       1.0, 0.0, spacing},
      // Far from the origin: the frame is measured from the records' mean.
      {"a tilted plane at 10^12",
       [&](int) { return onPlane(unit(), unit(), 0, 1e12, 100); }, 100.0, 1e12,
       100 * spacing},
      // A tiny extent far from the origin: the records' coordinates are
      // rounded to about a ten-thousandth of their spacing.
      {"a tiny tilted plane at 10^6",
       [&](int) { return onPlane(unit(), unit(), 0, 1e6, 1e-3); }, 1e-3, 1e6,
       1e-3 * spacing},
      // Too many records for a block near it: the tree's.
      {"a crowded spot on a tilted plane",
       [&](int i) {
         return i % 4 == 0 ? onPlane(0.5, 0.5, 0, 0, 1)
                           : onPlane(unit(), unit(), 0, 0, 1);
       },
       1.0, 0.0, spacing},
  };
  for (const Row &row : rows) {
    std::vector<ConformPoint> background;
    for (int i = 0; i < kRecords; ++i) background.push_back(row.record(i));
    {
      std::vector<ConformPoint> records = background;
      const BuiltIndex built(&records);
      ASSERT_GT(built.index.flat.side[0], 0u) << row.name;
    }
    std::vector<ConformPoint> foreground;
    for (int i = 0; i < 1500; ++i) {
      ConformPoint p = background[static_cast<std::size_t>(i) * 13];
      double *q = p.position;
      const double h = row.spacing * (unit() - 0.5);
      switch (i % 6) {
        case 0:  // on a record
          break;
        case 1:  // just off the plane
          q[i % 3] += h * 1e-3;
          break;
        case 2:  // up to ten spacings off it
          for (int a = 0; a < 3; ++a) q[a] += 20 * h * normal[a] + h * e1[a];
          break;
        case 3:  // beyond its edges, and far off it
          p = onPlane(2 * unit() - 0.5, 2 * unit() - 0.5,
                      (unit() - 0.5) * row.size * (i % 4 == 3 ? 1e5 : 1),
                      row.offset, row.size);
          break;
        case 4:  // halfway to the next record of the lattice, and off it
          for (int a = 0; a < 3; ++a) {
            q[a] += 0.5 * row.spacing * e1[a] + (i % 4) * 0.5 * normal[a];
          }
          break;
        default:  // between the rows of the lattice
          for (int a = 0; a < 3; ++a) {
            q[a] += 0.5 * row.spacing * (e1[a] + e2[a]);
          }
          break;
      }
      foreground.push_back(p);
    }
    for (const double radius : {row.spacing * 0.5, 10 * row.size, kInf}) {
      const Scene s = fixture(foreground, background, radius);
      EXPECT_EQ(compareWithReference(s), "")
          << row.name << ", radius " << radius;
    }
  }
}

// Records at distinct subnormal positions have an extent whose reciprocal
// overflows. They must still spread over the tree's leaves: with every
// record above the lowest in the last cell, each refinement split off a
// single record, and the depth cap left one leaf of nearly all of them,
// measured whole by every query near them (quadratic time).
TEST(ConformNearest, SubnormalRecordsSpreadOverTheLeaves) {
  std::uint64_t state = 9;
  auto next = [&state] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state >> 11;
  };
  auto subnormal = [&] {
    const double v =
        static_cast<double>(next() % (std::uint64_t{1} << 40)) * 0x1p-1074;
    return next() % 2 == 0 ? v : -v;
  };
  std::vector<ConformPoint> background, foreground;
  for (int i = 0; i < 4000; ++i) {
    background.push_back(at(subnormal(), subnormal(), subnormal()));
  }
  // And the smallest extent of all: one step of the subnormals.
  for (int i = 0; i < 40; ++i) {
    background.push_back(at(0x1p-1074 * (i % 2), 0x1p-1074 * (i % 3 == 0), 0));
  }
  for (int i = 0; i < 400; ++i) {
    foreground.push_back(at(subnormal(), subnormal(), subnormal()));
  }
  foreground.push_back(at(0, 0, 0));
  foreground.push_back(at(1e-300, -1e-300, 0));
  {
    std::vector<ConformPoint> records = background;
    const BuiltIndex built(&records);
    // A few more than kLeafRecords where the nodes' room runs short.
    EXPECT_LE(built.largestLeaf(), 4 * ql::kLeafRecords);
  }
  for (const double radius : {1.0, 1e-310, 0.0}) {
    EXPECT_EQ(compareWithReference(fixture(foreground, background, radius)), "")
        << "radius " << radius;
  }
}

// Records at every power of two from 1 down to the least subnormal, on
// both sides of the origin: each cell of the curve holds all the smaller
// ones, so the tree refines cell after cell and reaches its depth cap,
// where a range stays a leaf however many records it holds. Queries
// between the powers, on them and beyond them.
TEST(ConformNearest, RecordsOverEveryBinadeStayExactAtTheDepthCap) {
  std::vector<ConformPoint> background, foreground;
  for (int k = 0; k <= 1074; ++k) {
    const double v = std::ldexp(1.0, -k);
    for (const double sign : {1.0, -1.0}) {
      background.push_back(at(sign * v, 0.5 * v, 0.0));
      background.push_back(at(0.0, sign * v, v));
    }
  }
  for (int k = 0; k <= 1074; k += 3) {
    const double v = std::ldexp(1.0, -k);
    foreground.push_back(at(1.5 * v * 0.5, 0.0, 0.0));
    foreground.push_back(at(-v, 0.5 * v, 0.0));
    foreground.push_back(at(0.0, 0.75 * v, 0.5 * v));
  }
  foreground.push_back(at(3.0, -2.0, 1.0));
  for (const double radius : {1.0, 1e-200, ql::scenes::kInf}) {
    const Scene s = fixture(foreground, background, radius);
    EXPECT_EQ(compareWithReference(s), "") << "radius " << radius;
  }
}

// The floats a node keeps its children's outer ends in: the nearest float
// on the outer side of the value, an infinity beyond the floats' range,
// on a table of edges and on random finite doubles of every magnitude.
TEST(ConformNearest, OuterEndsRoundOutwardToTheNearestFloat) {
  auto check = [](double v) {
    const float below = ql::floatAtOrBelow(v);
    const float above = ql::floatAtOrAbove(v);
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_LE(static_cast<double>(below), v) << v;
    EXPECT_GE(static_cast<double>(above), v) << v;
    // No float lies between the value and either bound.
    if (static_cast<double>(below) < v && below != FLT_MAX) {
      EXPECT_GT(static_cast<double>(std::nextafter(below, inf)), v) << v;
    }
    if (static_cast<double>(above) > v && above != -FLT_MAX) {
      EXPECT_LT(static_cast<double>(std::nextafter(above, -inf)), v) << v;
    }
    EXPECT_EQ(below == -inf, v < -static_cast<double>(FLT_MAX)) << v;
    EXPECT_EQ(above == inf, v > static_cast<double>(FLT_MAX)) << v;
  };
  const double table[] = {0.0,
                          -0.0,
                          1.0,
                          1.0 + 0x1p-30,
                          1.0 - 0x1p-30,
                          FLT_MAX,
                          -FLT_MAX,
                          std::nextafter(static_cast<double>(FLT_MAX), 0.0),
                          std::nextafter(static_cast<double>(FLT_MAX), 1e300),
                          DBL_MAX,
                          -DBL_MAX,
                          0x1p-149,
                          0x1p-150,
                          0x1.8p-150,
                          -0x1p-150,
                          0x1p-1074,
                          -0x1p-1074,
                          FLT_MIN,
                          std::nextafter(static_cast<double>(FLT_MIN), 0.0),
                          1e15,
                          -1e15 - 0.5};
  for (const double v : table) check(v);
  std::uint64_t state = 11;
  for (int i = 0; i < 100000; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    double v;
    std::memcpy(&v, &state, sizeof v);
    if (std::isfinite(v)) check(v);
  }
}

// The tree keeps its children's outer ends along a split as floats
// rounded outward. Records a few hundredths of a float's step from one
// float (every one of them rounds to it), queries beyond them on both
// sides by less than that step, alternating so that no query starts from
// the previous one's record: a bound rounded to the nearest float instead
// of outward lies inside the records and prunes the nearest of them.
// Bases from 2^20 (closer ones would be coincident at such offsets) to
// beyond the floats' range, on both sides of the origin.
TEST(ConformNearest, OuterEndsRoundedToFloatsKeepTheNearest) {
  const double bases[] = {0x1p20,  -0x1p20, 0x1p100, -0x1.8p127,
                          0x1p127, 1e15,    0x1p200, -0x1p300};
  for (double base : bases) {
    // A record's step: far below a float's step at the base, which is
    // itself a float (or, beyond the floats' range, any small step).
    double step = std::ldexp(std::abs(base), -40);
    if (std::abs(base) <= FLT_MAX) {
      const float f = static_cast<float>(base);
      base = f;
      const double up = std::nextafter(f, INFINITY) - static_cast<double>(f);
      const double down = static_cast<double>(f) - std::nextafter(f, -INFINITY);
      step = std::min(up, down) / 4096;
    }
    for (const double side : {1.0, -1.0}) {
      std::vector<ConformPoint> background, foreground;
      for (int i = 0; i < 48; ++i) {
        background.push_back(at(base + side * (100 + i) * step, 0, 0));
      }
      const double lowest = base + side * 100 * step;
      const double highest = base + side * 147 * step;
      const double least = std::min(lowest, highest);
      const double most = std::max(lowest, highest);
      for (const double k : {1.0, 3.0, 10.0, 40.0, 0.5}) {
        foreground.push_back(at(most + k * step, 0, 0));
        foreground.push_back(at(least - k * step, 0, 0));
        foreground.push_back(at(least + (k + 0.25) * step, 0, 0));
      }
      const Scene s = fixture(foreground, background, ql::scenes::kInf);
      EXPECT_EQ(compareWithReference(s), "")
          << "base " << base << ", records on the "
          << (side > 0 ? "upper" : "lower") << " side of its float";
    }
  }
}

// Records and queries are keyed three axes at a time; the grid's faces
// come from the one-axis cell function. Both must give every double the
// same cell, in every kind of frame: ordinary, far from the origin, one
// whose span is measured in halves, a subnormal one scaled up first, and
// one of no extent; at the frame's ends, around the cells' bounds, and at
// values no frame holds.
TEST(ConformNearest, CellsOfEveryAxisAtOnceMatchTheCellFunction) {
  const double kMax = std::numeric_limits<double>::max();
  struct FrameCase {
    const char *name;
    ql::CurveFrame frame;
  };
  const FrameCase frames[] = {
      {"ordinary", {{0.0, -1.0, 5.0}, 2.0, false, 0.5, 1.0}},
      {"at 10^15", {{1e15, 1e15, -1e15}, 100.0, false, 0.01, 1.0}},
      {"in halves", {{-kMax, -1e308, -5e307}, kMax, true, 1.0 / kMax, 1.0}},
      {"subnormal",
       {{1e-310, 0.0, -1e-310},
        3e-310,
        false,
        1.0 / (3e-310 * 0x1p1023),
        0x1p1023}},
      {"no extent", {{4.0, 4.0, 4.0}, 0.0, false, 0.0, 1.0}},
  };
  std::mt19937_64 random(baseSeed());
  for (const FrameCase &c : frames) {
    const ql::CurveFrame &f = c.frame;
    for (const int bits : {ql::kQueryCellBits, ql::kAxisBits, 21}) {
      const double cells = std::ldexp(1.0, bits);
      std::vector<double> values = {
          std::nan(""), kInf, -kInf, 0.0,
          -0.0,         kMax, -kMax, std::numeric_limits<double>::denorm_min(),
          -1e-310};
      // The position u into the frame along axis a (in halves where the
      // frame measures so), and the values around it.
      auto around = [&](int a, double u) {
        const double v = f.halved ? (f.lo[a] * 0.5 + u) * 2.0 : f.lo[a] + u;
        values.push_back(v);
        values.push_back(std::nextafter(v, kInf));
        values.push_back(std::nextafter(v, -kInf));
      };
      std::uniform_real_distribution<double> share(-0.5, 1.5);
      for (int a = 0; a < 3; ++a) {
        around(a, 0.0);
        around(a, f.extent);
        for (int k = 0; k < 64; ++k) {
          const double u = share(random) * f.extent;
          around(a, u);
          // The bound of the cell u falls in.
          around(a, std::floor(u / f.extent * cells) / cells * f.extent);
        }
      }
      for (std::size_t i = 0; i < values.size(); ++i) {
        // Each value on every axis, beside two others.
        const double p[3] = {values[i], values[(i + 1) % values.size()],
                             values[(i + 7) % values.size()]};
        std::uint32_t cell[3];
        ql::curveCells(f, p, bits, cell);
        for (int a = 0; a < 3; ++a) {
          ASSERT_EQ(cell[a], ql::curveCell(f, a, p[a], bits))
              << c.name << ", " << bits << " bits, axis " << a << ", " << p[a];
        }
      }
    }
  }
}

// squaredDistance rounds every product and sum on its own: a build that
// fused a multiply and an add (a target processor with FMA, contraction
// on) would round some of these differently, and the search's paths
// would no longer agree with each other or with the literal rule.
TEST(ConformNearest, SquaredDistanceRoundsEveryStep) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> coordinate(-1e3, 1e3);
  int differ = 0;
  for (int i = 0; i < 20000; ++i) {
    const ConformPoint a =
        at(coordinate(random), coordinate(random), coordinate(random));
    const ConformPoint b =
        at(coordinate(random), coordinate(random), coordinate(random));
    // Each step stored, so that nothing can fuse them.
    volatile double dx = a.position[0] - b.position[0];
    volatile double dy = a.position[1] - b.position[1];
    volatile double dz = a.position[2] - b.position[2];
    volatile double xx = dx * dx;
    volatile double yy = dy * dy;
    volatile double zz = dz * dz;
    volatile double xy = xx + yy;
    const double stepwise = xy + zz;
    if (ql::squaredDistance(a, b) != stepwise) ++differ;
  }
  EXPECT_EQ(differ, 0);
}

// Ties and the thresholds, each row a small scene with the background
// record its query must take (-1: it stays).
TEST(ConformNearest, TiesAndThresholds) {
  const double e = 0x1p-26;  // e² is exactly the coincidence threshold
  struct Row {
    const char *name;
    std::vector<ConformPoint> background;
    ConformPoint query;
    double radius;
    int expected;
  } rows[] = {
      {"two equally near: the first delivered",
       {at(2, 0, 0), at(0, 0, 0)},
       at(1, 0, 0),
       5,
       0},
      {"equally near, reversed delivery",
       {at(0, 0, 0), at(2, 0, 0)},
       at(1, 0, 0),
       5,
       0},
      {"eight lattice corners: the first delivered",
       {at(1, 1, 1), at(0, 1, 1), at(1, 0, 1), at(0, 0, 1), at(1, 1, 0),
        at(0, 1, 0), at(1, 0, 0), at(0, 0, 0)},
       at(0.5, 0.5, 0.5),
       1,
       0},
      {"one position, many records: the first",
       {at(3, 3, 3), at(3, 3, 3), at(3, 3, 3)},
       at(3, 3, 4),
       1,
       0},
      {"on the radius exactly: moves", {at(0, 0, 2)}, at(0, 0, 0), 2, 0},
      {"just beyond the radius: stays",
       {at(0, 0, std::nextafter(2.0, 3.0))},
       at(0, 0, 0),
       2,
       -1},
      {"d2 exactly 2^-52, after a nearer-than-radius record: stays",
       {at(0.5, 0, 0), at(e, 0, 0)},
       at(0, 0, 0),
       1,
       -1},
      {"d2 just above 2^-52: moves",
       {at(std::nextafter(e, 1.0), 0, 0)},
       at(0, 0, 0),
       1,
       0},
      {"radius +inf takes an infinitely far record",
       {at(kInf, 0, 0)},
       at(0, 0, 0),
       kInf,
       0},
      {"radius +inf, two infinitely far: the first",
       {at(0, -kInf, 0), at(kInf, 0, 0)},
       at(0, 0, 0),
       kInf,
       0},
      {"a NaN record is never taken",
       {at(kNaN, 0, 0), at(3, 0, 0)},
       at(0, 0, 0),
       kInf,
       1},
      {"a NaN query stays", {at(0, 0, 0)}, at(kNaN, 0, 0), kInf, -1},
      {"DBL_MAX apart squares to +inf: radius DBL_MAX takes it",
       {at(DBL_MAX, 0, 0)},
       at(0, 0, 0),
       DBL_MAX,
       0},
      {"an infinite query against finite records: +inf d2, the first",
       {at(1, 0, 0), at(2, 0, 0)},
       at(kInf, 0, 0),
       kInf,
       0},
      {"an infinite query on an infinite record: NaN d2 there",
       {at(kInf, 0, 0), at(5, 0, 0)},
       at(kInf, 0, 0),
       kInf,
       1},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    const Scene s = fixture({row.query}, row.background, row.radius);
    EXPECT_EQ(compareWithReference(s), "");

    std::vector<ConformPoint> background = s.background;
    const auto n = static_cast<std::int32_t>(background.size());
    Decisions d = decisionsFor(s.foreground.data(), 1, background.data(), n);
    ASSERT_TRUE(ql::conformNearest(background.data(), n, s.foreground.data(), 1,
                                   s.radius, collect, &d));
    ASSERT_EQ(d.problem, "");
    EXPECT_EQ(d.answers[0].moves, row.expected >= 0);
    if (row.expected >= 0) {
      EXPECT_EQ(
          d.answers[0].target,
          ql::scenes::backgroundId(static_cast<std::size_t>(row.expected)));
    }
  }
}

// The search orders its queries by cell above a few thousand records and
// stores their decisions; they still come out in foreground order, every
// record decided once.
TEST(ConformNearest, HandsDecisionsOutInForegroundOrder) {
  for (auto *make : {ql::scenes::uniformCube, ql::scenes::sphereSurface}) {
    const Scene s = make(40000, 20000, baseSeed(), 0);
    std::vector<ConformPoint> background = s.background;
    const auto f = static_cast<std::int32_t>(s.foreground.size());
    const auto b = static_cast<std::int32_t>(background.size());
    Decisions d = decisionsFor(s.foreground.data(), f, background.data(), b);
    ASSERT_TRUE(ql::conformNearest(background.data(), b, s.foreground.data(), f,
                                   s.radius, collect, &d));
    EXPECT_EQ(d.problem, "");
    // Radius 1 in the unit cube: every query has a record within reach.
    std::size_t moved = 0;
    for (const Answer &a : d.answers) moved += a.moves ? 1 : 0;
    EXPECT_EQ(moved, s.foreground.size());
  }
}

// Over an evenly spread background a chunk's queries are ordered by coarse
// cells; a chunk with many queries outside the records' bounds is ordered
// by the fine curve instead, in pieces of the shorter chunk that order's
// room takes. Runs of queries inside and far outside the cube, each about
// half a chunk long, make chunks of either kind and of both, and every
// decision must still reach its own foreground point.
TEST(ConformNearest, ChunksOrderedEitherWayDecideLikeTheLiteralLoop) {
  Scene s = ql::scenes::uniformCube(24000, 9000, baseSeed(), 0);
  {
    std::vector<ConformPoint> records = s.background;
    const BuiltIndex built(&records, s.foreground.size());
    ASSERT_TRUE(built.index.bucketed);
    ASSERT_TRUE(built.plan.cellOrdered);
    ASSERT_GT(built.plan.sortedChunk, 0u);
    ASSERT_LT(built.plan.sortedChunk, built.plan.chunk);
    ASSERT_LE(built.plan.chunk * 4, s.foreground.size());
    const std::size_t run = built.plan.chunk / 2;
    for (std::size_t f = 0; f < s.foreground.size(); ++f) {
      if ((f / run) % 3 != 1) continue;
      // Beyond the cube along one axis, by up to its width.
      double *p = s.foreground[f].position;
      p[f % 3] += p[f % 3] < 0.5 ? -1.0 : 1.0;
    }
  }
  // Some of the queries outside lie beyond the radius.
  s.radius = 0.3;
  EXPECT_EQ(compareWithReference(s), "");
}

// Queries beyond each of the six faces of the records' bounds, from just
// beyond to a million extents away, over backgrounds that try the face
// grids' columns: ties of a lattice's records at half spacings, more
// records at the face's own coordinate than a column keeps, duplicates,
// a tiny extent far from the origin, coordinates whose differences
// overflow, and a cluster whose far outlier leaves most columns empty.
// At 3 000 records the queries run in array order and the grids have 2 x 2
// columns; at 25 000 in chunks, 8 x 8 columns, more rings than a search
// measures.
TEST(ConformNearest, FaceGridsDecideLikeTheLiteralLoop) {
  std::uint64_t state = 41;
  auto unit = [&state] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(state >> 11) * 0x1p-53;
  };
  struct Row {
    const char *name;
    // Record i of n, along each axis within [offset, offset + size].
    std::function<ConformPoint(int, int)> record;
    double offset, size;
  };
  auto lattice = [](int i, int n) {
    const int side = static_cast<int>(std::cbrt(double(n))) + 1;
    return at(i % side, (i / side) % side, i / (side * side));
  };
  const Row rows[] = {
      {"a cube", [&](int, int) { return at(unit(), unit(), unit()); }, 0.0,
       1.0},
      {"a lattice", lattice, 0.0, 30.0},
      // A third of the records on the cube's faces, many at one position.
      {"records on the faces",
       [&](int i, int) {
         double p[3] = {unit(), unit(), unit()};
         if (i % 3 == 0) p[i % 9 / 3] = i % 2 ? 1.0 : 0.0;
         if (i % 7 == 0) p[0] = p[1] = p[2] = 1.0;
         return at(p[0], p[1], p[2]);
       },
       0.0, 1.0},
      {"a patch at 10^15",
       [&](int, int) {
         return at(1e15 + 100 * unit(), 1e15 + 100 * unit(),
                   1e15 + 100 * unit());
       },
       1e15, 100.0},
      {"the double range",
       [&](int, int) {
         return at(DBL_MAX * (unit() - 0.5), DBL_MAX * (unit() - 0.5),
                   DBL_MAX * (unit() - 0.5));
       },
       -DBL_MAX / 2, DBL_MAX},
      {"a cluster with a far outlier",
       [&](int i, int) {
         return i == 0 ? at(1000, 1000, 1000)
                       : at(1e-3 * unit(), 1e-3 * unit(), 1e-3 * unit());
       },
       0.0, 1000.0},
  };
  for (const int records : {3000, 25000}) {
    for (const Row &row : rows) {
      // The larger background once, with every record a candidate.
      const bool larger = records > 3000;
      if (larger && &row - rows > 2) break;
      std::vector<ConformPoint> background;
      for (int i = 0; i < records; ++i) {
        background.push_back(row.record(i, records));
      }
      // Delivered out of the lattice's order, so that the first delivered
      // of equally near records is not the first along the curve.
      for (std::size_t i = background.size() - 1; i > 0; --i) {
        std::swap(background[i],
                  background[static_cast<std::size_t>(unit() * (i + 1))]);
      }
      double lo[3] = {DBL_MAX, DBL_MAX, DBL_MAX};
      double hi[3] = {-DBL_MAX, -DBL_MAX, -DBL_MAX};
      for (const ConformPoint &b : background) {
        for (int a = 0; a < 3; ++a) {
          lo[a] = std::min(lo[a], b.position[a]);
          hi[a] = std::max(hi[a], b.position[a]);
        }
      }
      // Enough beyond every face for its grid to be built.
      const int perFace = records / 64 + 8;
      std::vector<ConformPoint> foreground;
      for (int i = 0; i < 6 * perFace; ++i) {
        const int axis = i % 6 / 2;
        const bool above = i % 2 != 0;
        double q[3];
        for (int a = 0; a < 3; ++a) {
          // Half spacings of the lattice, or anywhere across the bounds.
          q[a] = i % 5 == 0 ? std::floor(unit() * row.size) + 0.5
                            : lo[a] + (hi[a] - lo[a]) * unit();
          q[a] = std::min(std::max(q[a], lo[a]), hi[a]);
        }
        static const double kAcross[] = {1e-12, 1e-3, 0.3, 10, 1e6};
        const double across = row.size * kAcross[i / 6 % 5];
        q[axis] = above ? hi[axis] + across : lo[axis] - across;
        if (!std::isfinite(q[axis])) q[axis] = above ? DBL_MAX : -DBL_MAX;
        foreground.push_back(at(q[0], q[1], q[2]));
      }
      for (const double radius : {row.size * 0.5, row.size * 100, kInf}) {
        if (larger && radius < kInf) continue;
        const Scene s = fixture(foreground, background, radius);
        EXPECT_EQ(compareWithReference(s), "")
            << row.name << ", " << records << " records, radius " << radius;
      }
    }
  }
}

// ---- Seeded random scenes -------------------------------------------------

class Generator {
 public:
  explicit Generator(std::uint64_t seed) : rng_(seed) {}

  double uniform(double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(rng_);
  }
  int count(int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(rng_);
  }
  double logUniform(double lo, double hi) {
    return std::exp(uniform(std::log(lo), std::log(hi)));
  }
  ConformPoint inCube() {
    return at(uniform(-1, 1), uniform(-1, 1), uniform(-1, 1));
  }
  ConformPoint onSphere() {
    std::normal_distribution<double> n(0.0, 1.0);
    const double x = n(rng_), y = n(rng_), z = n(rng_);
    const double length = std::sqrt(x * x + y * y + z * z);
    if (length == 0.0) return at(1, 0, 0);
    return at(x / length, y / length, z / length);
  }
  ConformPoint near(const ConformPoint &c, double sigma) {
    std::normal_distribution<double> n(0.0, sigma);
    return at(c.position[0] + n(rng_), c.position[1] + n(rng_),
              c.position[2] + n(rng_));
  }
  const ConformPoint &pick(const std::vector<ConformPoint> &v) {
    return v[static_cast<std::size_t>(count(0, int(v.size()) - 1))];
  }
  double radius() { return logUniform(1e-4, 1e3); }

 private:
  std::mt19937_64 rng_;
};

struct RandomScene {
  const char *kind;
  Scene scene;
};

RandomScene clusteredScene(Generator &g) {
  Scene s;
  std::vector<ConformPoint> centres;
  for (int i = g.count(1, 5); i > 0; --i) centres.push_back(g.inCube());
  for (int i = g.count(1, 500); i > 0; --i) {
    s.background.push_back(g.near(g.pick(centres), g.logUniform(1e-4, 0.1)));
  }
  for (int i = g.count(1, 300); i > 0; --i) {
    s.foreground.push_back(i % 2 ? g.inCube() : g.near(g.pick(centres), 0.05));
  }
  s.radius = g.radius();
  return {"clustered", s};
}

RandomScene tinyScene(Generator &g) {
  Scene s;
  for (int i = g.count(0, 2); i > 0; --i) s.background.push_back(g.inCube());
  for (int i = g.count(0, 1); i > 0; --i) s.foreground.push_back(g.inCube());
  s.radius = g.radius();
  return {"empty and single points", s};
}

// A plane, a line or one place: axes without extent.
RandomScene flatScene(Generator &g) {
  Scene s;
  const int shape = g.count(0, 2);
  auto flatten = [&](ConformPoint p) {
    if (shape >= 1) p.position[2] = 0.25;
    if (shape >= 2) p.position[1] = -0.5;
    return p;
  };
  for (int i = g.count(1, 400); i > 0; --i) {
    s.background.push_back(shape == 2 && i % 3 ? at(0.1, 0.2, 0.3)
                                               : flatten(g.inCube()));
  }
  for (int i = g.count(1, 200); i > 0; --i) {
    s.foreground.push_back(i % 2 ? flatten(g.inCube()) : g.inCube());
  }
  s.radius = g.radius();
  return {"flat", s};
}

// NaN and infinite coordinates, huge ones, and unbounded radii.
RandomScene hostileScene(Generator &g) {
  Scene s;
  const double odd[] = {kNaN, kInf, -kInf, 1e300, -1e300, 1e-300};
  auto spoil = [&](ConformPoint p) {
    if (g.count(0, 4) == 0) p.position[g.count(0, 2)] = odd[g.count(0, 5)];
    return p;
  };
  for (int i = g.count(1, 100); i > 0; --i) {
    s.background.push_back(spoil(g.inCube()));
  }
  for (int i = g.count(1, 100); i > 0; --i) {
    s.foreground.push_back(spoil(g.inCube()));
  }
  const double radii[] = {kInf, 1e200, 1.0, 1e-3};
  s.radius = radii[g.count(0, 3)];
  return {"non-finite and huge", s};
}

// Enough records for the cell-ordered, chunked queries.
RandomScene largeScene(Generator &g) {
  Scene s;
  const bool sphere = g.count(0, 1) != 0;
  for (int i = g.count(9000, 20000); i > 0; --i) {
    s.background.push_back(sphere ? g.onSphere() : g.inCube());
  }
  for (int i = g.count(20000, 45000); i > 0; --i) {
    s.foreground.push_back(sphere ? g.near(g.onSphere(), 0.01) : g.inCube());
  }
  s.radius = g.logUniform(1e-3, 0.03);
  return {"large", s};
}

// Many records with few foreground points: radii up to far beyond the
// cloud, every record a candidate.
RandomScene wideScene(Generator &g) {
  Scene s;
  for (int i = g.count(8192, 15000); i > 0; --i) {
    s.background.push_back(g.count(0, 3) ? g.onSphere() : g.inCube());
  }
  for (int i = g.count(1, 60); i > 0; --i) {
    s.foreground.push_back(g.near(g.inCube(), 0.5));
  }
  s.radius = g.logUniform(0.1, 1e3);
  return {"large background, wide radius", s};
}

void expectRandomScenesMatch(RandomScene (*const *kinds)(Generator &),
                             std::size_t kindCount, int rounds) {
  const std::uint64_t seed = baseSeed();
  Generator g(seed);
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t k = 0; k < kindCount; ++k) {
      RandomScene r = kinds[k](g);
      ql::scenes::name(r.scene);
      const std::string difference = compareWithReference(r.scene);
      ASSERT_TRUE(difference.empty())
          << r.kind << " (round " << round << ", seed " << seed
          << " (QL_CONFORM_SEED=" << seed << "), radius " << r.scene.radius
          << ", " << r.scene.foreground.size() << " x "
          << r.scene.background.size() << "): " << difference;
    }
  }
}

TEST(ConformDifferential, RandomScenesMatchTheLiteralSearch) {
  RandomScene (*const kinds[])(Generator &) = {clusteredScene, tinyScene,
                                               flatScene, hostileScene};
  expectRandomScenesMatch(kinds, 4, 60);
}

TEST(ConformDifferential, LargeScenesMatchTheLiteralSearch) {
  RandomScene (*const kinds[])(Generator &) = {largeScene, wideScene};
  expectRandomScenesMatch(kinds, 2, 2);
}

}  // namespace
