// The conform's fast nearest search against the literal nested loop, on
// seeded random scenes: both must move the same foreground points, each at
// the same squared distance (equally near records may differ). The seed is
// printed; QL_CONFORM_SEED=N replays one run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "conform/nearest.h"
#include "tests/reference/conform_reference.h"

namespace {

using ql::ConformPoint;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The offset whose square is exactly the coincidence threshold.
constexpr double kCoincidentOffset = 0x1p-26;

struct Scene {
  std::string kind;
  std::vector<ConformPoint> foreground;
  std::vector<ConformPoint> background;
  double radius = 1.0;
};

struct Decision {
  std::int32_t foreground;
  double squared;
};

struct Sink {
  const ConformPoint *foreground;
  std::vector<Decision> decisions;
  bool inOrder = true;
};

void record(void *data, std::int32_t f, const ConformPoint *target) {
  auto *sink = static_cast<Sink *>(data);
  if (!sink->decisions.empty() && sink->decisions.back().foreground >= f) {
    sink->inOrder = false;
  }
  sink->decisions.push_back({f, ql::squaredDistance(sink->foreground[f],
                                                    *target)});
}

ConformPoint point(double x, double y, double z) {
  ConformPoint p{};
  p.position[0] = x;
  p.position[1] = y;
  p.position[2] = z;
  return p;
}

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
    return point(uniform(-1, 1), uniform(-1, 1), uniform(-1, 1));
  }
  ConformPoint onSphere() {
    std::normal_distribution<double> n(0.0, 1.0);
    const double x = n(rng_), y = n(rng_), z = n(rng_);
    const double length = std::sqrt(x * x + y * y + z * z);
    if (length == 0.0) return point(1, 0, 0);
    return point(x / length, y / length, z / length);
  }
  ConformPoint near(const ConformPoint &c, double sigma) {
    std::normal_distribution<double> n(0.0, sigma);
    return point(c.position[0] + n(rng_), c.position[1] + n(rng_),
                 c.position[2] + n(rng_));
  }
  // Coordinates on a 2^-20 lattice: adding 2^-26 to one is exact.
  ConformPoint onFineLattice() {
    auto c = [&] { return count(-(1 << 20), 1 << 20) * 0x1p-20; };
    return point(c(), c(), c());
  }
  const ConformPoint &pick(const std::vector<ConformPoint> &v) {
    return v[static_cast<std::size_t>(count(0, int(v.size()) - 1))];
  }
  double radius() { return logUniform(1e-4, 1e3); }

 private:
  std::mt19937_64 rng_;
};

Scene uniformScene(Generator &g) {
  Scene s;
  s.kind = "uniform cube";
  for (int i = g.count(0, 400); i > 0; --i) s.background.push_back(g.inCube());
  for (int i = g.count(0, 400); i > 0; --i) s.foreground.push_back(g.inCube());
  s.radius = g.radius();
  return s;
}

Scene sphereScene(Generator &g) {
  Scene s;
  s.kind = "sphere surface";
  for (int i = g.count(1, 600); i > 0; --i) {
    s.background.push_back(g.onSphere());
  }
  for (int i = g.count(1, 300); i > 0; --i) {
    const ConformPoint p = g.onSphere();
    const double scale = g.uniform(0.9, 1.1);
    s.foreground.push_back(
        point(p.position[0] * scale, p.position[1] * scale,
              p.position[2] * scale));
  }
  s.radius = g.radius();
  return s;
}

Scene clusteredScene(Generator &g) {
  Scene s;
  s.kind = "clustered";
  std::vector<ConformPoint> centres;
  for (int i = g.count(1, 5); i > 0; --i) centres.push_back(g.inCube());
  for (int i = g.count(1, 500); i > 0; --i) {
    s.background.push_back(g.near(g.pick(centres), g.logUniform(1e-4, 0.1)));
  }
  for (int i = g.count(1, 300); i > 0; --i) {
    s.foreground.push_back(i % 2 ? g.inCube()
                                 : g.near(g.pick(centres), 0.05));
  }
  s.radius = g.radius();
  return s;
}

// Foreground points on background points, exactly 2^-26 off one of them
// along one axis (squared distance exactly 2^-52: stays), just above that
// (moves), or close by.
Scene coincidentScene(Generator &g) {
  Scene s;
  s.kind = "coincidences";
  for (int i = g.count(1, 300); i > 0; --i) {
    s.background.push_back(g.onFineLattice());
  }
  for (int i = g.count(1, 300); i > 0; --i) {
    ConformPoint p = g.pick(s.background);
    const int axis = g.count(0, 2);
    switch (g.count(0, 3)) {
      case 0:
        break;
      case 1:
        p.position[axis] += kCoincidentOffset;
        break;
      case 2:
        p.position[axis] += std::nextafter(kCoincidentOffset, 1.0);
        break;
      default:
        p = g.near(p, 1e-6);
        break;
    }
    s.foreground.push_back(p);
  }
  s.radius = g.count(0, 1) ? g.radius() : g.logUniform(1e-9, 1e-6);
  return s;
}

Scene duplicateScene(Generator &g) {
  Scene s;
  s.kind = "duplicated background";
  std::vector<ConformPoint> distinct;
  for (int i = g.count(1, 40); i > 0; --i) distinct.push_back(g.inCube());
  for (int i = g.count(1, 400); i > 0; --i) {
    s.background.push_back(g.pick(distinct));
  }
  for (int i = g.count(1, 200); i > 0; --i) s.foreground.push_back(g.inCube());
  s.radius = g.radius();
  return s;
}

// Integer lattice, foreground on half-integers: many records equally near.
Scene latticeScene(Generator &g) {
  Scene s;
  s.kind = "lattice ties";
  const int n = g.count(1, 7);
  for (int x = 0; x < n; ++x) {
    for (int y = 0; y < n; ++y) {
      for (int z = 0; z < n; ++z) s.background.push_back(point(x, y, z));
    }
  }
  for (int i = g.count(1, 200); i > 0; --i) {
    s.foreground.push_back(point(g.count(-2, 2 * n) * 0.5,
                                 g.count(-2, 2 * n) * 0.5,
                                 g.count(-2, 2 * n) * 0.5));
  }
  s.radius =
      g.count(0, 1) ? g.radius() : 0.5 * std::sqrt(double(g.count(1, 3)));
  return s;
}

Scene tinyScene(Generator &g) {
  Scene s;
  s.kind = "empty and single points";
  for (int i = g.count(0, 2); i > 0; --i) s.background.push_back(g.inCube());
  for (int i = g.count(0, 1); i > 0; --i) s.foreground.push_back(g.inCube());
  s.radius = g.radius();
  return s;
}

// A plane, a line or one place: axes without extent.
Scene flatScene(Generator &g) {
  Scene s;
  s.kind = "flat";
  const int shape = g.count(0, 2);
  auto flatten = [&](ConformPoint p) {
    if (shape >= 1) p.position[2] = 0.25;
    if (shape >= 2) p.position[1] = -0.5;
    return p;
  };
  for (int i = g.count(1, 400); i > 0; --i) {
    s.background.push_back(shape == 2 && i % 3 ? point(0.1, 0.2, 0.3)
                                               : flatten(g.inCube()));
  }
  for (int i = g.count(1, 200); i > 0; --i) {
    s.foreground.push_back(i % 2 ? flatten(g.inCube()) : g.inCube());
  }
  s.radius = g.radius();
  return s;
}

// NaN and infinite coordinates, huge ones, and unbounded radii.
Scene hostileScene(Generator &g) {
  Scene s;
  s.kind = "non-finite and huge";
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
  return s;
}

// Enough records for the cell-ordered, chunked queries.
Scene largeScene(Generator &g) {
  Scene s;
  s.kind = "large";
  const bool sphere = g.count(0, 1) != 0;
  for (int i = g.count(9000, 20000); i > 0; --i) {
    s.background.push_back(sphere ? g.onSphere() : g.inCube());
  }
  for (int i = g.count(20000, 45000); i > 0; --i) {
    s.foreground.push_back(sphere ? g.near(g.onSphere(), 0.01) : g.inCube());
  }
  s.radius = g.logUniform(1e-3, 0.03);
  return s;
}

// Many records with few foreground points: radii up to far beyond the
// cloud, where the literal search sorts long candidate lists.
Scene wideScene(Generator &g) {
  Scene s;
  s.kind = "large background, wide radius";
  for (int i = g.count(8192, 15000); i > 0; --i) {
    s.background.push_back(g.count(0, 3) ? g.onSphere() : g.inCube());
  }
  for (int i = g.count(1, 60); i > 0; --i) {
    s.foreground.push_back(g.near(g.inCube(), 0.5));
  }
  s.radius = g.logUniform(0.1, 1e3);
  return s;
}

std::string describe(const Decision &d) {
  char text[96];
  std::snprintf(text, sizeof text, "foreground %d at d2 %.17g", d.foreground,
                d.squared);
  return text;
}

// Empty when both searches agree; otherwise what differs first.
std::string compareSearches(const Scene &scene) {
  Sink expected{scene.foreground.data(), {}, true};
  Sink actual{scene.foreground.data(), {}, true};
  std::vector<ConformPoint> background = scene.background;
  const auto fgCount = static_cast<std::int32_t>(scene.foreground.size());
  const auto bgCount = static_cast<std::int32_t>(background.size());
  if (!ql::reference::conformReference(background.data(), bgCount,
                                       scene.foreground.data(), fgCount,
                                       scene.radius, record, &expected)) {
    return "the reference had no memory";
  }
  if (!ql::conformNearest(background.data(), bgCount, scene.foreground.data(),
                          fgCount, scene.radius, record, &actual)) {
    return "the search had no memory";
  }
  if (!actual.inOrder) return "decisions out of foreground order";
  const std::size_t n =
      std::max(expected.decisions.size(), actual.decisions.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (i >= expected.decisions.size()) {
      return "extra move: " + describe(actual.decisions[i]);
    }
    if (i >= actual.decisions.size()) {
      return "missing move: " + describe(expected.decisions[i]);
    }
    const Decision &e = expected.decisions[i];
    const Decision &a = actual.decisions[i];
    if (e.foreground != a.foreground ||
        std::memcmp(&e.squared, &a.squared, sizeof e.squared) != 0) {
      return "expected " + describe(e) + ", got " + describe(a);
    }
  }
  return {};
}

std::uint64_t chooseSeed() {
  if (const char *text = std::getenv("QL_CONFORM_SEED")) {
    return std::strtoull(text, nullptr, 10);
  }
  return std::random_device{}();
}

TEST(ConformDifferential, RandomScenesMatchTheLiteralSearch) {
  const std::uint64_t seed = chooseSeed();
  std::printf("conform differential seed: %llu (QL_CONFORM_SEED=%llu)\n",
              static_cast<unsigned long long>(seed),
              static_cast<unsigned long long>(seed));
  Generator g(seed);
  Scene (*const kinds[])(Generator &) = {
      uniformScene,   sphereScene, clusteredScene, coincidentScene,
      duplicateScene, latticeScene, tinyScene,     flatScene,
      hostileScene};
  constexpr int kRounds = 60;
  for (int round = 0; round < kRounds; ++round) {
    for (auto *make : kinds) {
      const Scene scene = make(g);
      const std::string difference = compareSearches(scene);
      ASSERT_TRUE(difference.empty())
          << scene.kind << " (round " << round << ", seed " << seed
          << ", radius " << scene.radius << ", " << scene.foreground.size()
          << " x " << scene.background.size() << "): " << difference;
    }
  }
}

TEST(ConformDifferential, LargeScenesMatchTheLiteralSearch) {
  const std::uint64_t seed = chooseSeed();
  std::printf("conform differential seed: %llu (QL_CONFORM_SEED=%llu)\n",
              static_cast<unsigned long long>(seed),
              static_cast<unsigned long long>(seed));
  Generator g(seed);
  for (auto *make : {largeScene, wideScene, largeScene, wideScene}) {
    const Scene scene = make(g);
    const std::string difference = compareSearches(scene);
    ASSERT_TRUE(difference.empty())
        << scene.kind << " (seed " << seed << ", radius " << scene.radius
        << ", " << scene.foreground.size() << " x "
        << scene.background.size() << "): " << difference;
  }
}

}  // namespace
