// Scenes for the conform's nearest search, each family written once for the
// differential test, the fuzz target's seeds and the benchmark: the
// distributions that real scans and meshes contain (dense and sparse
// regions side by side, surfaces, lines, far offsets, exact ties) and the
// extremes of the double range that no index may mishandle.
//
// A family is a function of (foreground count, background count, seed,
// radius choice); the same arguments give the same scene on every platform
// (the generator is our own, not the standard library's distributions).
// Background record i has the identifier i + 1, foreground record i
// kForegroundIds + i + 1, so every target can be named by its identifier
// after the search has reordered the records. Both arrays come in random
// order: a prefix of either is a fair sample of the whole.
#ifndef QUORLINE_TESTS_REFERENCE_CONFORM_SCENES_H
#define QUORLINE_TESTS_REFERENCE_CONFORM_SCENES_H

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "conform/nearest.h"

namespace ql {
namespace scenes {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::uintptr_t kForegroundIds = std::uintptr_t{1} << 40;

inline LWPntID backgroundId(std::size_t i) {
  return reinterpret_cast<LWPntID>(static_cast<std::uintptr_t>(i) + 1);
}
inline LWPntID foregroundId(std::size_t i) {
  return reinterpret_cast<LWPntID>(kForegroundIds + i + 1);
}
// The background index an identifier was given for; -1 for any other.
inline std::int64_t backgroundIndexOf(LWPntID id) {
  const auto v = reinterpret_cast<std::uintptr_t>(id);
  if (v == 0 || v > kForegroundIds) return -1;
  return static_cast<std::int64_t>(v - 1);
}

struct Scene {
  std::vector<ConformPoint> foreground;
  std::vector<ConformPoint> background;
  double radius = 1.0;
};

// splitmix64: small, fast at 10^6 points, the same everywhere.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}

  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // [0, 1), 53 random bits.
  double unit() { return static_cast<double>(next() >> 11) * 0x1p-53; }
  double uniform(double lo, double hi) { return lo + (hi - lo) * unit(); }
  // 0 .. n - 1; n > 0.
  std::uint64_t below(std::uint64_t n) { return next() % n; }
  bool oneIn(std::uint64_t n) { return below(n) == 0; }
  double normal() {
    const double u = 1.0 - unit();  // (0, 1]: the log stays finite
    const double v = unit();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
  }

 private:
  std::uint64_t state_;
};

inline ConformPoint point(double x, double y, double z) {
  ConformPoint p{};
  p.position[0] = x;
  p.position[1] = y;
  p.position[2] = z;
  return p;
}

inline ConformPoint inUnitCube(Random &r) {
  return point(r.unit(), r.unit(), r.unit());
}

// On the sphere of diameter 1 inside the unit cube.
inline ConformPoint onUnitSphere(Random &r) {
  for (;;) {
    const double v[3] = {r.normal(), r.normal(), r.normal()};
    const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (!(length > 1e-9)) continue;
    return point(0.5 + 0.5 * v[0] / length, 0.5 + 0.5 * v[1] / length,
                 0.5 + 0.5 * v[2] / length);
  }
}

template <typename T>
void shuffle(std::vector<T> &v, Random &r) {
  for (std::size_t i = v.size(); i > 1; --i) {
    std::swap(v[i - 1], v[static_cast<std::size_t>(r.below(i))]);
  }
}

// Gives every record its identifier; both arrays are final by then.
inline void name(Scene &s) {
  for (std::size_t i = 0; i < s.background.size(); ++i) {
    s.background[i].id = backgroundId(i);
  }
  for (std::size_t i = 0; i < s.foreground.size(); ++i) {
    s.foreground[i].id = foregroundId(i);
  }
}

// The radius of `choice` from a family's list; out of range wraps.
template <std::size_t N>
double pick(const double (&radii)[N], int choice) {
  const auto n = static_cast<int>(N);
  return radii[((choice % n) + n) % n];
}

// Fills both arrays from one generator per array, so that the background
// stays the same when only the foreground count changes.
template <typename Background, typename Foreground>
Scene fill(std::int32_t foregroundCount, std::int32_t backgroundCount,
           std::uint64_t seed, double radius, Background &&background,
           Foreground &&foreground) {
  Scene s;
  s.radius = radius;
  Random rb(seed * 2 + 1);
  Random rf(seed * 2 + 2);
  s.background.reserve(static_cast<std::size_t>(backgroundCount));
  for (std::int32_t i = 0; i < backgroundCount; ++i) {
    s.background.push_back(background(rb, i));
  }
  s.foreground.reserve(static_cast<std::size_t>(foregroundCount));
  for (std::int32_t i = 0; i < foregroundCount; ++i) {
    s.foreground.push_back(foreground(rf, i));
  }
  name(s);
  return s;
}

// ---- Distributions ------------------------------------------------------

// Both sets uniform in the unit cube.
inline Scene uniformCube(std::int32_t f, std::int32_t b, std::uint64_t seed,
                         int radiusChoice) {
  static const double radii[] = {1.0, 0.1, 0.01};
  auto cube = [](Random &r, std::int32_t) { return inUnitCube(r); };
  return fill(f, b, seed, pick(radii, radiusChoice), cube, cube);
}

// Both sets on the surface of the sphere of diameter 1 in the unit cube.
inline Scene sphereSurface(std::int32_t f, std::int32_t b, std::uint64_t seed,
                           int radiusChoice) {
  static const double radii[] = {1.0, 0.1, 0.01};
  auto sphere = [](Random &r, std::int32_t) { return onUnitSphere(r); };
  return fill(f, b, seed, pick(radii, radiusChoice), sphere, sphere);
}

// Every background record but one in a cube of edge 10^-3 at the origin,
// the one (somewhere in the array) at (1, 1, 1); the queries in the cluster,
// one in a thousand near the outlier. Bounds-sized cells put the whole
// cluster in one cell.
inline Scene tinyCluster(std::int32_t f, std::int32_t b, std::uint64_t seed,
                         int radiusChoice) {
  static const double radii[] = {1.0, 1e-4};
  Random where(seed);
  const auto outlier = static_cast<std::int32_t>(
      where.below(static_cast<std::uint64_t>(b > 0 ? b : 1)));
  auto cluster = [](Random &r) {
    return point(r.uniform(0, 1e-3), r.uniform(0, 1e-3), r.uniform(0, 1e-3));
  };
  return fill(
      f, b, seed, pick(radii, radiusChoice),
      [&](Random &r, std::int32_t i) {
        return i == outlier ? point(1.0, 1.0, 1.0) : cluster(r);
      },
      [&](Random &r, std::int32_t) {
        if (r.oneIn(1000)) {
          return point(r.uniform(0.99, 1.01), r.uniform(0.99, 1.01),
                       r.uniform(0.99, 1.01));
        }
        return cluster(r);
      });
}

// 90 % of both sets in a blob of edge 10^-3 at the cube's centre, 10 %
// spread over the unit cube: densities 10^8 apart.
inline Scene densityBlobs(std::int32_t f, std::int32_t b, std::uint64_t seed,
                          int radiusChoice) {
  static const double radii[] = {1.0, 0.01};
  auto blobs = [](Random &r, std::int32_t) {
    if (r.below(10) == 0) return inUnitCube(r);
    return point(r.uniform(0.4995, 0.5005), r.uniform(0.4995, 0.5005),
                 r.uniform(0.4995, 0.5005));
  };
  return fill(f, b, seed, pick(radii, radiusChoice), blobs, blobs);
}

// Both sets on the diagonal of the unit cube.
inline Scene diagonalLine(std::int32_t f, std::int32_t b, std::uint64_t seed,
                          int radiusChoice) {
  static const double radii[] = {1.0, 0.01};
  auto line = [](Random &r, std::int32_t) {
    const double t = r.unit();
    return point(t, t, t);
  };
  return fill(f, b, seed, pick(radii, radiusChoice), line, line);
}

// A point of the plane through the cube's centre tilted against every
// axis (normal along (1, 2, 3)): u and v along it, w along its normal.
inline ConformPoint onTiltedPlane(double u, double v, double w) {
  // An orthonormal frame: n = (1, 2, 3) / sqrt(14), e1 = (2, -1, 0) /
  // sqrt(5), e2 = n x e1.
  const double n[3] = {1 / std::sqrt(14.0), 2 / std::sqrt(14.0),
                       3 / std::sqrt(14.0)};
  const double e1[3] = {2 / std::sqrt(5.0), -1 / std::sqrt(5.0), 0.0};
  const double e2[3] = {n[1] * e1[2] - n[2] * e1[1],
                        n[2] * e1[0] - n[0] * e1[2],
                        n[0] * e1[1] - n[1] * e1[0]};
  return point(0.5 + u * e1[0] + v * e2[0] + w * n[0],
               0.5 + u * e1[1] + v * e2[1] + w * n[1],
               0.5 + u * e1[2] + v * e2[2] + w * n[2]);
}

// The background on the tilted plane, the queries within `along` of its
// centre along it and `off` across it.
inline Scene onTiltedPlaneWithin(std::int32_t f, std::int32_t b,
                                 std::uint64_t seed, double radius,
                                 double along, double off) {
  return fill(
      f, b, seed, radius,
      [](Random &r, std::int32_t) {
        return onTiltedPlane(r.uniform(-0.5, 0.5), r.uniform(-0.5, 0.5), 0.0);
      },
      [along, off](Random &r, std::int32_t) {
        return onTiltedPlane(r.uniform(-along, along), r.uniform(-along, along),
                             r.uniform(-off, off));
      });
}

// The background on the tilted plane; the queries up to 0.01 off it.
inline Scene tiltedPlane(std::int32_t f, std::int32_t b, std::uint64_t seed,
                         int radiusChoice) {
  static const double radii[] = {1.0, 0.01};
  return onTiltedPlaneWithin(f, b, seed, pick(radii, radiusChoice), 0.5, 0.01);
}

// The background on the tilted plane, the queries up to 0.2 off it (two
// hundred record spacings at 10^6) and some beyond its edges: every box a
// tree or a cubic grid keeps over the plane reaches such a query through
// its corner long before the plane itself does.
inline Scene farFromPlane(std::int32_t f, std::int32_t b, std::uint64_t seed,
                          int radiusChoice) {
  static const double radii[] = {1.0, 0.1};
  return onTiltedPlaneWithin(f, b, seed, pick(radii, radiusChoice), 0.6, 0.2);
}

// Every background record at one position: all equally near, the first
// delivered is the one taken. The queries fill the unit cube, one in a
// hundred exactly on the position (it stays).
inline Scene onePosition(std::int32_t f, std::int32_t b, std::uint64_t seed,
                         int radiusChoice) {
  static const double radii[] = {1.0, 0.25};
  const ConformPoint spot = point(0.25, 0.5, 0.75);
  return fill(
      f, b, seed, pick(radii, radiusChoice),
      [&](Random &, std::int32_t) { return spot; },
      [&](Random &r, std::int32_t) {
        return r.oneIn(100) ? spot : inUnitCube(r);
      });
}

// The background on the integer lattice (as many layers of it as the count
// fills, in random order); half the queries at cell centres (8 records
// equally near), half at face centres (4). Every such tie has to go to the
// first of them in delivery order.
inline Scene latticeTies(std::int32_t f, std::int32_t b, std::uint64_t seed,
                         int radiusChoice) {
  static const double radii[] = {1.0, std::sqrt(0.75)};
  std::int64_t n = 2;
  while (n * n * n < b) ++n;
  // The complete layers along z; queries stay below them.
  const std::int64_t layers = std::max<std::int64_t>(1, b / (n * n));
  Scene s;
  s.radius = pick(radii, radiusChoice);
  for (std::int32_t i = 0; i < b; ++i) {
    s.background.push_back(point(static_cast<double>(i % n),
                                 static_cast<double>((i / n) % n),
                                 static_cast<double>(i / (n * n))));
  }
  Random rb(seed * 2 + 1);
  shuffle(s.background, rb);
  Random rf(seed * 2 + 2);
  const auto cells = static_cast<std::uint64_t>(n - 1);
  const auto zCells =
      static_cast<std::uint64_t>(std::max<std::int64_t>(1, layers - 1));
  for (std::int32_t i = 0; i < f; ++i) {
    double c[3] = {static_cast<double>(rf.below(cells)) + 0.5,
                   static_cast<double>(rf.below(cells)) + 0.5,
                   static_cast<double>(rf.below(zCells)) + 0.5};
    if (rf.below(2) == 0) {
      // A face centre: one axis back on the lattice.
      const auto axis = static_cast<std::size_t>(rf.below(3));
      c[axis] -= 0.5;
    }
    s.foreground.push_back(point(c[0], c[1], c[2]));
  }
  name(s);
  return s;
}

// A scan patch far from the origin: both sets at 10^15 + [0, 100]^3, where
// a double's step is 0.125.
inline Scene farPatch(std::int32_t f, std::int32_t b, std::uint64_t seed,
                      int radiusChoice) {
  static const double radii[] = {1.0, 10.0};
  auto patch = [](Random &r, std::int32_t) {
    return point(1e15 + r.uniform(0, 100), 1e15 + r.uniform(0, 100),
                 1e15 + r.uniform(0, 100));
  };
  return fill(f, b, seed, pick(radii, radiusChoice), patch, patch);
}

// The background in the unit cube, the queries in the unit cube moved 11
// along x: 10 units beyond the background's face, all within radius 100;
// at radius 5 none is.
inline Scene farQueries(std::int32_t f, std::int32_t b, std::uint64_t seed,
                        int radiusChoice) {
  static const double radii[] = {100.0, 5.0};
  return fill(
      f, b, seed, pick(radii, radiusChoice),
      [](Random &r, std::int32_t) { return inUnitCube(r); },
      [](Random &r, std::int32_t) {
        return point(11.0 + r.unit(), r.unit(), r.unit());
      });
}

// The background on the six sides of the unit cube, on a square grid on
// each (the records of a side share their coordinate across it), delivered
// in random order; the queries 10 to 20 units beyond the side at x = 1: a
// modelled box conformed onto from outside.
inline Scene boxSides(std::int32_t f, std::int32_t b, std::uint64_t seed,
                      int radiusChoice) {
  static const double radii[] = {100.0, 5.0};
  const auto side = static_cast<std::int32_t>(std::sqrt(b / 6.0)) + 1;
  Scene s = fill(
      f, b, seed, pick(radii, radiusChoice),
      [side](Random &, std::int32_t i) {
        const std::int32_t k = i / 6;
        const int axis = i % 6 / 2;
        double p[3];
        p[axis] = i % 2 == 0 ? 0.0 : 1.0;
        p[(axis + 1) % 3] = (k % side + 0.5) / side;
        p[(axis + 2) % 3] = (k / side % side + 0.5) / side;
        return point(p[0], p[1], p[2]);
      },
      [](Random &r, std::int32_t) {
        return point(11.0 + 10.0 * r.unit(), r.unit(), r.unit());
      });
  Random rb(seed * 2 + 3);
  shuffle(s.background, rb);
  name(s);
  return s;
}

// The background on the sphere of diameter 1, the queries inside it within
// 0.05 of its centre: every record nearly equally far from every query.
inline Scene insideShell(std::int32_t f, std::int32_t b, std::uint64_t seed,
                         int radiusChoice) {
  static const double radii[] = {1.0, 0.5};
  return fill(
      f, b, seed, pick(radii, radiusChoice),
      [](Random &r, std::int32_t) { return onUnitSphere(r); },
      [](Random &r, std::int32_t) {
        for (;;) {
          const double v[3] = {r.uniform(-1, 1), r.uniform(-1, 1),
                               r.uniform(-1, 1)};
          if (v[0] * v[0] + v[1] * v[1] + v[2] * v[2] > 1.0) continue;
          return point(0.5 + 0.05 * v[0], 0.5 + 0.05 * v[1], 0.5 + 0.05 * v[2]);
        }
      });
}

// ---- Extremes -----------------------------------------------------------

// A few steps of a double below `v` (towards zero).
inline double stepsBelow(double v, std::uint64_t steps) {
  for (; steps > 0; --steps) v = std::nextafter(v, 0.0);
  return v;
}

// Coordinates within a few steps of +-DBL_MAX (every difference between
// two of them squares to +inf) mixed with ordinary ones in the unit cube,
// in both sets.
inline Scene nearDoubleMax(std::int32_t f, std::int32_t b, std::uint64_t seed,
                           int radiusChoice) {
  static const double radii[] = {kInf, DBL_MAX, 1.0};
  auto huge = [](Random &r, std::int32_t) {
    ConformPoint p = inUnitCube(r);
    for (double &c : p.position) {
      if (r.below(2) == 0) {
        const double sign = r.below(2) == 0 ? 1.0 : -1.0;
        c = sign * stepsBelow(DBL_MAX, r.below(3));
      }
    }
    return p;
  };
  return fill(f, b, seed, pick(radii, radiusChoice), huge, huge);
}

// Ordinary records in [0, 20]^3 and, one in fifty, records at y = 1e308 or
// -1e308: the background's span along y exceeds the double range (a
// difference of such y overflows). At radius 1e308 (radius² +inf) every
// record is a candidate.
inline Scene beyondRange(std::int32_t f, std::int32_t b, std::uint64_t seed,
                         int radiusChoice) {
  static const double radii[] = {1e308, 10.0};
  auto mixed = [](Random &r, std::int32_t) {
    ConformPoint p =
        point(r.uniform(0, 20), r.uniform(0, 20), r.uniform(0, 20));
    if (r.oneIn(50)) p.position[1] = r.below(2) == 0 ? 1e308 : -1e308;
    return p;
  };
  return fill(f, b, seed, pick(radii, radiusChoice), mixed, mixed);
}

// Subnormal coordinates: on x for every record (an axis whose extent is
// some 10^-310), on all three for one record in four (their differences
// square to 0, so they coincide).
inline Scene subnormals(std::int32_t f, std::int32_t b, std::uint64_t seed,
                        int radiusChoice) {
  static const double radii[] = {1.0, 0.01};
  auto tiny = [](Random &r, std::int32_t) {
    auto subnormal = [&] {
      const double v =
          static_cast<double>(r.below(std::uint64_t{1} << 40)) * 0x1p-1074;
      return r.below(2) == 0 ? v : -v;
    };
    if (r.oneIn(4)) return point(subnormal(), subnormal(), subnormal());
    return point(subnormal(), r.unit(), r.unit());
  };
  return fill(f, b, seed, pick(radii, radiusChoice), tiny, tiny);
}

// A tiny extent far from the origin, where few bits of each coordinate
// vary: by seed, 10^6 + [0, 10^-3]^3, -3 x 10^9 + [0, 10^-2]^3 or
// 10^12 + [0, 1]^3.
inline Scene tinyFar(std::int32_t f, std::int32_t b, std::uint64_t seed,
                     int radiusChoice) {
  static const double radii[] = {1.0, 1e-4};
  static const double offsets[] = {1e6, -3e9, 1e12};
  static const double extents[] = {1e-3, 1e-2, 1.0};
  const auto which = static_cast<std::size_t>(seed % 3);
  const double offset = offsets[which];
  const double extent = extents[which];
  auto patch = [=](Random &r, std::int32_t) {
    return point(offset + r.uniform(0, extent), offset + r.uniform(0, extent),
                 offset + r.uniform(0, extent));
  };
  return fill(f, b, seed, pick(radii, radiusChoice) * extent, patch, patch);
}

// About eight copies of each background position, in random order; a
// quarter of the queries exactly on one of them (they stay), the rest
// anywhere in the unit cube.
inline Scene duplicates(std::int32_t f, std::int32_t b, std::uint64_t seed,
                        int radiusChoice) {
  static const double radii[] = {1.0, 0.05};
  Random rd(seed * 2 + 3);
  std::vector<ConformPoint> distinct(
      static_cast<std::size_t>(std::max<std::int32_t>(1, b / 8)));
  for (ConformPoint &p : distinct) p = inUnitCube(rd);
  auto copy = [&](Random &r) {
    return distinct[static_cast<std::size_t>(r.below(distinct.size()))];
  };
  return fill(
      f, b, seed, pick(radii, radiusChoice),
      [&](Random &r, std::int32_t) { return copy(r); },
      [&](Random &r, std::int32_t) {
        return r.oneIn(4) ? copy(r) : inUnitCube(r);
      });
}

// NaN and infinite coordinates in both sets: one record in six has one
// coordinate replaced, one in sixty all three.
inline Scene nonFinite(std::int32_t f, std::int32_t b, std::uint64_t seed,
                       int radiusChoice) {
  static const double radii[] = {kInf, 1.0, 1e-3};
  static const double odd[] = {kNaN, kInf, -kInf};
  auto spoiled = [](Random &r, std::int32_t) {
    ConformPoint p = inUnitCube(r);
    if (r.oneIn(60)) {
      for (double &c : p.position) c = odd[r.below(3)];
    } else if (r.oneIn(6)) {
      p.position[r.below(3)] = odd[r.below(3)];
    }
    return p;
  };
  return fill(f, b, seed, pick(radii, radiusChoice), spoiled, spoiled);
}

// Coordinates on a 2^-20 lattice, so that adding 2^-26 to one is exact;
// the queries on a background record, 2^-26 off one along one axis (d²
// exactly 2^-52: it stays), a step more than that (it moves), or close by.
// The radii: +inf, huge, the coincidence threshold's own root, and below it.
inline Scene coincidences(std::int32_t f, std::int32_t b, std::uint64_t seed,
                          int radiusChoice) {
  static const double radii[] = {kInf, 1e300, 1.0, 0x1p-26, 1e-9};
  auto lattice = [](Random &r) {
    auto c = [&] {
      return (static_cast<double>(r.below(std::uint64_t{1} << 21)) -
              static_cast<double>(1 << 20)) *
             0x1p-20;
    };
    return point(c(), c(), c());
  };
  Scene s = fill(
      f, b, seed, pick(radii, radiusChoice),
      [&](Random &r, std::int32_t) { return lattice(r); },
      [&](Random &r, std::int32_t) { return lattice(r); });
  if (s.background.empty()) return s;
  Random rq(seed * 2 + 3);
  for (ConformPoint &q : s.foreground) {
    const LWPntID id = q.id;
    q = s.background[static_cast<std::size_t>(rq.below(s.background.size()))];
    q.id = id;
    const auto axis = static_cast<std::size_t>(rq.below(3));
    switch (rq.below(4)) {
      case 0:
        break;
      case 1:
        q.position[axis] += 0x1p-26;
        break;
      case 2:
        q.position[axis] += std::nextafter(0x1p-26, 1.0);
        break;
      default:
        for (double &c : q.position) c += rq.uniform(-1e-6, 1e-6);
        break;
    }
  }
  return s;
}

// ---- The table ----------------------------------------------------------

struct Family {
  const char *name;  // for benchmark names, filters and messages
  Scene (*make)(std::int32_t foregroundCount, std::int32_t backgroundCount,
                std::uint64_t seed, int radiusChoice);
  int radiusChoices;  // how many radii the family's list has
  bool distribution;  // benchmarked at 10^6; the others are extremes
};

inline const std::vector<Family> &families() {
  static const std::vector<Family> all = {
      {"cube", uniformCube, 3, true},
      {"sphere", sphereSurface, 3, true},
      {"cluster", tinyCluster, 2, true},
      {"blobs", densityBlobs, 2, true},
      {"diagonal", diagonalLine, 2, true},
      {"plane", tiltedPlane, 2, true},
      {"plane_far", farFromPlane, 2, true},
      {"one_position", onePosition, 2, true},
      {"lattice", latticeTies, 2, true},
      {"patch_1e15", farPatch, 2, true},
      {"far_queries", farQueries, 2, true},
      {"box_far", boxSides, 2, true},
      {"shell", insideShell, 2, true},
      {"double_max", nearDoubleMax, 3, false},
      {"beyond_range", beyondRange, 2, false},
      {"subnormal", subnormals, 2, false},
      {"tiny_far", tinyFar, 2, false},
      {"duplicates", duplicates, 2, false},
      {"non_finite", nonFinite, 3, false},
      {"coincidences", coincidences, 5, false},
  };
  return all;
}

}  // namespace scenes
}  // namespace ql

#endif
