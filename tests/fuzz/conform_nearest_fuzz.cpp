// libFuzzer target: the conform's nearest search against the literal loop
// of tests/reference on small scenes decoded from the input, mixing
// ordinary coordinates with lattice values (exact ties) and the extremes of
// the double range. Any difference in the record a foreground point moves
// onto (named by identifier), or in whether it moves, prints the scene and
// aborts.
//
// Input layout (missing bytes read as 0, so every input is a scene):
//   byte 0   foreground count, mod 64
//   byte 1   background count, mod 256
//   byte 2   copies of the background, each shifted by
//   byte 3   a step from kSteps: 1 + (byte mod 4), or with the top two
//            bits set 1 + (byte mod 64), so that several thousand records
//            (exact duplicates, or a translated cloud) come from a few
//            bytes while most inputs stay small and fast
//   byte 4   radius: kRadii[byte] while in range, else 8 raw bytes
//   then the background points, then the foreground points, each a byte
//   choosing how (see decodePoint) and the bytes that this needs.
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "conform/nearest.h"
#include "tests/reference/conform_reference.h"

namespace {

using ql::ConformPoint;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

class Bytes {
 public:
  Bytes(const std::uint8_t *data, std::size_t size)
      : data_(data), size_(size) {}

  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint16_t u16() {
    const std::uint16_t lo = byte();
    return static_cast<std::uint16_t>(lo | (byte() << 8));
  }
  double raw() {
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= std::uint64_t{byte()} << (8 * i);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  }

 private:
  const std::uint8_t *data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

const double kRadii[] = {
    1.0,     0.5,  2.0,   std::sqrt(0.75), 100.0, 1e-3,    1e-9,
    0x1p-26, 1e15, 1e154, 1e300,           1e308, DBL_MAX, kInf,
    kNaN,    0.0,  -1.0,  0x1p-1074,       0.125, 10.0};
constexpr std::size_t kRadiusCount = sizeof kRadii / sizeof kRadii[0];

const double kExtremes[] = {DBL_MAX,
                            -DBL_MAX,
                            1e308,
                            -1e308,
                            std::nextafter(DBL_MAX, 0.0),
                            1e154,
                            -1e154,
                            DBL_MIN,
                            0x1p-1074,
                            -0x1p-1074,
                            4.9e-320,
                            0.0,
                            -0.0,
                            kNaN,
                            kInf,
                            -kInf,
                            1e15,
                            -1e15,
                            1e15 + 0.125,
                            1e-154,
                            0x1p-26,
                            std::nextafter(0x1p-26, 1.0)};
constexpr std::size_t kExtremeCount = sizeof kExtremes / sizeof kExtremes[0];

// The last two lie along the plane z = x + 2y of the plane points (see
// decodePoint).
const double kSteps[][3] = {
    {0, 0, 0},     {1, 0, 0}, {0, 0, 0.5},     {0, 1e-3, 0}, {1e15, 0, 0},
    {0, 0, 1e300}, {3, 5, 7}, {0x1p-26, 0, 0}, {1, 0, 1},    {0, 0.5, 1}};
constexpr std::size_t kStepCount = sizeof kSteps / sizeof kSteps[0];

// One coordinate; `earlier` (the points decoded so far) lends the value on
// the same axis for the copying class.
// The points decoded so far: the background, then the foreground.
struct Earlier {
  const std::vector<ConformPoint> &first;
  const std::vector<ConformPoint> &second;

  bool empty() const { return first.empty() && second.empty(); }
  std::size_t size() const { return first.size() + second.size(); }
  const ConformPoint &operator[](std::size_t i) const {
    return i < first.size() ? first[i] : second[i - first.size()];
  }
};

double coordinate(Bytes &in, const Earlier &earlier, int axis) {
  const std::uint8_t how = in.byte();
  switch (how % 8) {
    case 0:  // lattice: half-integers in [-64, 63.5]
      return static_cast<std::int8_t>(in.byte()) * 0.5;
    case 1:  // ordinary, in [-1, 1)
      return in.u16() / 32768.0 - 1.0;
    case 2:
      return kExtremes[in.byte() % kExtremeCount];
    case 3:  // a patch far from the origin
      return 1e15 + in.u16() / 256.0;
    case 4:
      return in.raw();
    case 5:
      if (earlier.empty()) return 0.0;
      return earlier[in.byte() % earlier.size()]
          .position[static_cast<std::size_t>(axis)];
    case 6:  // a tiny extent far from the origin
      return 1e6 + in.u16() * 1e-8;
    default: {  // subnormal
      const double v = in.u16() * 0x1p-1074;
      return (how & 8) ? -v : v;
    }
  }
}

// Offsets of a plane point along z: most lie on the plane, a few just off
// it (a slab), one by the coincidence threshold.
const double kPlaneOffsets[] = {0, 0, 0, 0, 1e-9, -0x1p-26, 0.25, 1e-3};

// A point: three coordinates, a point of the lattice on the plane z = x +
// 2y (tilted against every axis, so that a background of them is flat in
// a frame of its own), an earlier point exactly, or an earlier point moved
// along one axis by one of the offsets around the coincidence threshold
// and the lattice.
ConformPoint decodePoint(Bytes &in, const Earlier &earlier) {
  static const double offsets[] = {0x1p-26, std::nextafter(0x1p-26, 1.0), 0.5,
                                   1.0, 1e-7};
  const std::uint8_t how = in.byte();
  ConformPoint p{};
  if (how % 4 == 3 && (how & 0x80) != 0) {
    const double x = static_cast<std::int8_t>(in.byte()) * 0.5;
    const double y = static_cast<std::int8_t>(in.byte()) * 0.5;
    p.position[0] = x;
    p.position[1] = y;
    p.position[2] = x + 2 * y + kPlaneOffsets[in.byte() % 8];
    return p;
  }
  if (how % 4 != 0 && !earlier.empty()) {
    p = earlier[in.byte() % earlier.size()];
    if (how % 4 == 2) {
      p.position[(how >> 2) % 3] += offsets[(how >> 4) % 5];
    }
    return p;
  }
  for (int axis = 0; axis < 3; ++axis) {
    p.position[axis] = coordinate(in, earlier, axis);
  }
  return p;
}

struct Answer {
  bool moves = false;
  LWPntID target = nullptr;
};

struct Decisions {
  const ConformPoint *background;
  std::int32_t backgroundCount;
  std::vector<Answer> answers;
  std::int32_t last = -1;
  const char *problem = nullptr;
};

void collect(void *data, std::int32_t f, const ConformPoint *target) {
  auto *d = static_cast<Decisions *>(data);
  if (f < 0 || static_cast<std::size_t>(f) >= d->answers.size() ||
      f <= d->last) {
    d->problem = "a decision out of foreground order";
    return;
  }
  d->last = f;
  if (target < d->background || target >= d->background + d->backgroundCount) {
    d->problem = "a target outside the background records";
    return;
  }
  d->answers[static_cast<std::size_t>(f)] = {true, target->id};
}

void printPoint(const char *what, std::size_t i, const ConformPoint &point) {
  const double *p = point.position;
  std::fprintf(stderr, "  %s %zu: %.17g %.17g %.17g  (%a %a %a)\n", what, i,
               p[0], p[1], p[2], p[0], p[1], p[2]);
}

// What differs, and the whole scene when it is small enough to read.
[[noreturn]] void fail(const std::vector<ConformPoint> &foreground,
                       const std::vector<ConformPoint> &background,
                       double radius, const char *what, std::size_t f,
                       const Answer &expected, const Answer &actual) {
  std::fprintf(stderr,
               "conform search differs from the literal loop: %s\n"
               "  radius %.17g (%a), %zu foreground x %zu background\n",
               what, radius, radius, foreground.size(), background.size());
  if (expected.moves || actual.moves) {
    printPoint("foreground", f, foreground[f]);
    auto show = [&](const char *who, const Answer &a) {
      if (!a.moves) {
        std::fprintf(stderr, "  %s: stays\n", who);
        return;
      }
      const std::size_t b = reinterpret_cast<std::uintptr_t>(a.target) - 1;
      std::fprintf(stderr, "  %s: moves onto background %zu at d2 %.17g\n", who,
                   b, ql::squaredDistance(foreground[f], background[b]));
      printPoint("background", b, background[b]);
    };
    show("literal loop", expected);
    show("search", actual);
  }
  if (background.size() + foreground.size() <= 40) {
    for (std::size_t i = 0; i < background.size(); ++i) {
      printPoint("bg", i, background[i]);
    }
    for (std::size_t i = 0; i < foreground.size(); ++i) {
      printPoint("fg", i, foreground[i]);
    }
  }
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  Bytes in(data, size);
  const int foregroundCount = in.byte() % 64;
  const int backgroundCount = in.byte() % 256;
  const std::uint8_t copiesByte = in.byte();
  const int copies =
      1 + ((copiesByte & 0xC0) == 0xC0 ? copiesByte % 64 : copiesByte % 4);
  const double *step = kSteps[in.byte() % kStepCount];
  const std::uint8_t radiusByte = in.byte();
  const double radius =
      radiusByte < kRadiusCount ? kRadii[radiusByte] : in.raw();

  std::vector<ConformPoint> background;
  std::vector<ConformPoint> foreground;
  for (int i = 0; i < backgroundCount; ++i) {
    background.push_back(decodePoint(in, {background, foreground}));
  }
  const std::size_t distinct = background.size();
  for (int c = 1; c < copies && distinct > 0; ++c) {
    for (std::size_t i = 0; i < distinct; ++i) {
      ConformPoint p = background[i];
      for (int a = 0; a < 3; ++a) p.position[a] += c * step[a];
      background.push_back(p);
    }
  }
  for (int i = 0; i < foregroundCount; ++i) {
    // Foreground points may copy background ones too: coincidences.
    foreground.push_back(decodePoint(in, {background, foreground}));
  }
  for (std::size_t i = 0; i < background.size(); ++i) {
    background[i].id = reinterpret_cast<LWPntID>(i + 1);
  }
  for (std::size_t i = 0; i < foreground.size(); ++i) {
    foreground[i].id =
        reinterpret_cast<LWPntID>((std::uintptr_t{1} << 40) + i + 1);
  }

  const auto f = static_cast<std::int32_t>(foreground.size());
  const auto b = static_cast<std::int32_t>(background.size());
  Decisions expected{background.data(), b,
                     std::vector<Answer>(foreground.size())};
  if (!ql::reference::conformReference(background.data(), b, foreground.data(),
                                       f, radius, collect, &expected)) {
    return 0;  // no memory for the reference: nothing to compare
  }
  std::vector<ConformPoint> reordered = background;
  Decisions actual{reordered.data(), b, std::vector<Answer>(foreground.size())};
  if (!ql::conformNearest(reordered.data(), b, foreground.data(), f, radius,
                          collect, &actual)) {
    fail(foreground, background, radius, "the search had no memory", 0, {}, {});
  }
  if (actual.problem) {
    fail(foreground, background, radius, actual.problem, 0, {}, {});
  }
  for (std::size_t i = 0; i < foreground.size(); ++i) {
    const Answer &e = expected.answers[i];
    const Answer &a = actual.answers[i];
    if (e.moves != a.moves || (e.moves && e.target != a.target)) {
      fail(foreground, background, radius, "a different decision", i, e, a);
    }
  }
  return 0;
}
