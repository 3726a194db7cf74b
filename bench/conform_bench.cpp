// Background conform at scale: the module's nearest search (grid index)
// against the literal nested loop kept in tests/reference, on a uniform
// cube and a sphere surface, F = B = 10^3 .. 10^6, radius 0.01, 0.1, 1.0;
// and the whole activation against an in-process stand-in host.
//
// The reference's cost per foreground point does not depend on the other
// foreground points, so it is timed on a growing prefix of the foreground
// until one run lasts a quarter of a second (or covers it all); runs that
// would take minutes are never made in full. Counters: ns per foreground
// point of the index and of the reference, their ratio, the share of the
// foreground the reference was timed on, and its estimated full run.
//
// QL_BENCH_SHORT=1 keeps to sizes up to 10^4 (the ctest smoke run).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_support.h"
#include "conform/nearest.h"
#include "module/commands.h"
#include "tests/reference/conform_reference.h"

namespace {

using ql::ConformPoint;
using Clock = std::chrono::steady_clock;

enum Shape { kCube = 0, kSphere = 1 };
const char *const kShapeNames[] = {"cube", "sphere"};
const double kRadii[] = {0.01, 0.1, 1.0};

bool shortMode() {
  const char *value = std::getenv("QL_BENCH_SHORT");
  return value && std::strcmp(value, "0") != 0 && value[0] != '\0';
}

// A unit-sized cloud: the unit cube, or the sphere of diameter 1 in it.
std::vector<ConformPoint> makeCloud(Shape shape, std::int32_t n,
                                    std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<ConformPoint> cloud(static_cast<std::size_t>(n));
  for (std::int32_t i = 0; i < n; ++i) {
    ConformPoint &p = cloud[static_cast<std::size_t>(i)];
    if (shape == kCube) {
      for (double &c : p.position) c = unit(rng);
    } else {
      double v[3] = {normal(rng), normal(rng), normal(rng)};
      const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
      for (int a = 0; a < 3; ++a) p.position[a] = 0.5 + 0.5 * v[a] / length;
    }
    p.id = reinterpret_cast<LWPntID>(static_cast<std::uintptr_t>(i) + 1);
  }
  return cloud;
}

struct Scene {
  std::vector<ConformPoint> foreground;
  std::vector<ConformPoint> background;
};

const Scene &scene(Shape shape, std::int32_t n) {
  static std::map<std::pair<int, std::int32_t>, Scene> scenes;
  Scene &s = scenes[{shape, n}];
  if (s.foreground.empty()) {
    s.foreground = makeCloud(shape, n, 1000u + static_cast<unsigned>(n));
    s.background = makeCloud(shape, n, 2000u + static_cast<unsigned>(n));
  }
  return s;
}

void countMove(void *data, std::int32_t, const ConformPoint *) {
  ++*static_cast<std::int64_t *>(data);
}

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Seconds per foreground point of the literal search on this scene.
double referenceSecondsPerPoint(const Scene &s, double radius,
                                std::int32_t *timedPoints) {
  const auto n = static_cast<std::int32_t>(s.foreground.size());
  std::int32_t k = 4;
  for (;;) {
    std::int64_t moves = 0;
    const auto start = Clock::now();
    ql::reference::conformReference(s.background.data(),
                                    static_cast<std::int32_t>(
                                        s.background.size()),
                                    s.foreground.data(), k, radius, countMove,
                                    &moves);
    const double elapsed = secondsSince(start);
    benchmark::DoNotOptimize(moves);
    if (elapsed >= 0.25 || k == n) {
      *timedPoints = k;
      return elapsed / k;
    }
    k = static_cast<std::int32_t>(
        std::min<std::int64_t>(n, std::int64_t{k} * 4));
  }
}

void BM_ConformSearch(benchmark::State &state) {
  const auto shape = static_cast<Shape>(state.range(0));
  const auto n = static_cast<std::int32_t>(state.range(1));
  const double radius = kRadii[state.range(2)];
  const Scene &s = scene(shape, n);
  std::vector<ConformPoint> background = s.background;
  double total = 0.0;
  std::int64_t moves = 0;
  for (auto _ : state) {
    // The search sorts the records in place: each run starts from the
    // records as collected.
    std::memcpy(background.data(), s.background.data(),
                background.size() * sizeof(ConformPoint));
    moves = 0;
    const auto start = Clock::now();
    ql::conformNearest(background.data(), n, s.foreground.data(), n, radius,
                       countMove, &moves);
    const double elapsed = secondsSince(start);
    benchmark::DoNotOptimize(moves);
    state.SetIterationTime(elapsed);
    total += elapsed;
  }
  const double indexPerPoint =
      total / static_cast<double>(state.iterations()) / n;
  std::int32_t timed = 0;
  const double referencePerPoint = referenceSecondsPerPoint(s, radius, &timed);
  state.counters["index_ns_per_fg"] = indexPerPoint * 1e9;
  state.counters["ref_ns_per_fg"] = referencePerPoint * 1e9;
  state.counters["ratio"] = referencePerPoint / indexPerPoint;
  state.counters["ref_timed_share"] = static_cast<double>(timed) / n;
  state.counters["ref_full_s"] = referencePerPoint * n;
  state.counters["moved_share"] = static_cast<double>(moves) / n;
  state.SetLabel(std::string(kShapeNames[shape]));
}

// ---- The whole activation against an in-process stand-in host ----------
//
// Just enough of a host for conformActivate: the fast scans, the position
// and flag queries, pntMove counting its calls, done. Identifiers are the
// layer in the top bits and the index below.

struct StandInHost {
  const Scene *scene = nullptr;
  std::int64_t moves = 0;
  int doneError = -1;
};
StandInHost host;

constexpr std::uintptr_t kBackgroundBit = std::uintptr_t{1} << 40;

LWPntID idOf(bool background, std::size_t i) {
  return reinterpret_cast<LWPntID>((background ? kBackgroundBit : 0) + i + 1);
}

const ConformPoint &pointOf(LWPntID id) {
  const auto v = reinterpret_cast<std::uintptr_t>(id);
  const std::size_t i = (v & (kBackgroundBit - 1)) - 1;
  return (v & kBackgroundBit) ? host.scene->background[i]
                              : host.scene->foreground[i];
}

void QL_CALL hostDone(EDStateRef, int error, int) { host.doneError = error; }
int QL_CALL hostPointCount(EDStateRef, int layer, int) {
  return static_cast<int>(layer == OPLYR_BG ? host.scene->background.size()
                                            : host.scene->foreground.size());
}
int QL_CALL hostFastScan(EDStateRef, EDFastPointScanFunc func, void *data,
                         int layer, int) {
  const bool background = layer == OPLYR_BG;
  const std::size_t n = background ? host.scene->background.size()
                                   : host.scene->foreground.size();
  for (std::size_t i = 0; i < n; ++i) func(data, idOf(background, i));
  return 0;
}
void QL_CALL hostPointPos(EDStateRef, LWPntID id, double *pos) {
  std::memcpy(pos, pointOf(id).position, 3 * sizeof(double));
}
unsigned QL_CALL hostPointFlags(EDStateRef, LWPntID) { return EDDF_SELECT; }
int QL_CALL hostMove(EDStateRef, LWPntID, const double *) {
  ++host.moves;
  return 0;
}

MeshEditOp hostEdit = {nullptr,       1,       hostDone,     hostPointCount,
                       nullptr,       nullptr, hostMove,     hostFastScan,
                       hostPointPos,  hostPointFlags};
MeshEditOp *QL_CALL hostEditBegin(int, int, int) { return &hostEdit; }

void QL_CALL hostMessage(const char *, const char *) {}
LWMessageFuncs hostMessages = {hostMessage, hostMessage, hostMessage};
const char *QL_CALL hostLayerList(int, const char *) { return "Layer 2"; }
LWStateQueryFuncs hostQuery = {nullptr, nullptr, nullptr, hostLayerList,
                               nullptr};

void *QL_CALL hostGlobal(const char *name, int) {
  if (std::strcmp(name, LWMESSAGEFUNCS_GLOBAL) == 0) return &hostMessages;
  if (std::strcmp(name, LWSTATEQUERYFUNCS_GLOBAL) == 0) return &hostQuery;
  if (std::strcmp(name, LWPRODUCTINFO_GLOBAL) == 0) {
    return reinterpret_cast<void *>(std::uintptr_t{2800} << 4);
  }
  return nullptr;
}

void BM_ConformActivation(benchmark::State &state) {
  const auto shape = static_cast<Shape>(state.range(0));
  const auto n = static_cast<std::int32_t>(state.range(1));
  const double radius = kRadii[state.range(2)];
  host.scene = &scene(shape, n);
  const std::string argument = std::to_string(radius);
  LWModCommand command = {nullptr, argument.c_str(), hostEditBegin};
  double total = 0.0;
  for (auto _ : state) {
    host.moves = 0;
    host.doneError = -1;
    const auto start = Clock::now();
    const int result = conformActivate(0, hostGlobal, &command, nullptr);
    const double elapsed = secondsSince(start);
    benchmark::DoNotOptimize(result);
    state.SetIterationTime(elapsed);
    total += elapsed;
  }
  if (host.doneError != EDERR_NONE) state.SkipWithError("not kept");
  state.counters["ns_per_fg"] =
      total / static_cast<double>(state.iterations()) / n * 1e9;
  state.counters["moved_share"] = static_cast<double>(host.moves) / n;
  state.SetLabel(std::string(kShapeNames[shape]));
}

void registerAll() {
  std::vector<std::int64_t> sizes = {1000, 10000, 100000, 1000000};
  if (shortMode()) sizes = {1000, 10000};
  for (int shape : {kCube, kSphere}) {
    for (std::int64_t n : sizes) {
      for (int r = 0; r < 3; ++r) {
        benchmark::RegisterBenchmark("BM_ConformSearch", BM_ConformSearch)
            ->Args({shape, n, r})
            ->ArgNames({"shape", "n", "radius"})
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
      }
    }
  }
  for (int shape : {kCube, kSphere}) {
    for (std::int64_t n : sizes) {
      for (int r = 0; r < 3; ++r) {
        benchmark::RegisterBenchmark("BM_ConformActivation",
                                     BM_ConformActivation)
            ->Args({shape, n, r})
            ->ArgNames({"shape", "n", "radius"})
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
      }
    }
  }
}

}  // namespace

int main(int argc, char **argv) {
  return qlbench::runBenchmarks(argc, argv, registerAll);
}
