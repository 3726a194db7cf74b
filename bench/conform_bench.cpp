// Background conform at scale.
//
// BM_ConformSearch: the module's nearest search against the literal nested
// loop kept in tests/reference, on a uniform cube and a sphere surface,
// F = B = 10^3 .. 10^6, radius 0.01, 0.1, 1.0. The reference's cost per
// foreground point does not depend on the other foreground points, so it
// is timed on a growing prefix of the foreground until one run lasts a
// quarter of a second (or covers it all); runs that would take minutes are
// never made in full. Counters: ns per foreground point of the index and of
// the reference, their ratio, the share of the foreground the reference
// was timed on, and its estimated full run.
//
// BM_ConformFamily/<family>/r:<radius>: every distribution of
// tests/reference/conform_scenes.h at F = B = QL_BENCH_N (default 10^6),
// timed for the module's search and for a k-d tree (nanoflann) that
// decides exactly like the literal loop (bench/kdtree_search.h), in the
// same run; `differs` counts the foreground points on which the two
// disagree. Before anything is timed, the k-d tree's decisions are checked
// against the literal loop on every family at a small size. A table of
// all families closes the run. A search slower than QL_BENCH_BUDGET
// seconds (default 20) is timed on a prefix of the foreground and
// extrapolated (marked ~ in the table), so a quadratic case cannot hang
// the run.
//
// BM_ConformExtreme/<family>/r:<radius>: the extremes of the same table
// (the ends of the double range, spans beyond it, subnormals, tiny
// extents far from the origin, duplicates, non-finite values,
// coincidences) at the same size, the module's search alone: the k-d
// tree does not take infinities and NaNs, and the differential test and
// the fuzz target check these decisions against the literal loop. Their
// time against the uniform cube's shows that none of them is quadratic
// (subnormal records once took minutes at 10^6).
//
// BM_ConformActivation: the whole activation against an in-process
// stand-in host.
//
// QL_BENCH_SHORT=1 keeps to sizes up to 10^4 (the ctest smoke run).
// QL_BENCH_N=200000 picks the families' size, QL_BENCH_REPS the timed runs
// of each (median; default 3), QL_BENCH_CLOCK=cpu times by the thread's
// processor time instead of the wall clock, --benchmark_filter the cases.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_support.h"
#include "bench/kdtree_search.h"
#include "conform/nearest.h"
#include "module/commands.h"
#include "tests/reference/conform_reference.h"
#include "tests/reference/conform_scenes.h"

namespace {

using ql::ConformPoint;
// Wall time, or with QL_BENCH_CLOCK=cpu the thread's own processor time:
// on a shared, busy machine the time slices that other processes take
// from a run then do not count (memory and cache contention still do).
struct Clock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<Clock>;
  static constexpr bool is_steady = true;
  static time_point now() {
#if defined(CLOCK_THREAD_CPUTIME_ID)
    if (processorTime()) {
      timespec t{};
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
      return time_point(duration(std::int64_t{t.tv_sec} * 1000000000 +
                                 std::int64_t{t.tv_nsec}));
    }
#endif
    return time_point(std::chrono::duration_cast<duration>(
        std::chrono::steady_clock::now().time_since_epoch()));
  }

 private:
  static bool processorTime() {
    static const bool cpu = [] {
      const char *text = std::getenv("QL_BENCH_CLOCK");
      if (!text || !*text || std::strcmp(text, "wall") == 0) return false;
      if (std::strcmp(text, "cpu") == 0) return true;
      std::fprintf(stderr, "QL_BENCH_CLOCK=%s: expected wall or cpu\n", text);
      std::exit(2);
    }();
    return cpu;
  }
};

enum Shape { kCube = 0, kSphere = 1 };
const char *const kShapeNames[] = {"cube", "sphere"};
const double kRadii[] = {0.01, 0.1, 1.0};

using Scene = ql::scenes::Scene;

// The unit cube, or the sphere of diameter 1 in it: the families' own.
const Scene &scene(Shape shape, std::int32_t n) {
  static std::map<std::pair<int, std::int32_t>, Scene> scenes;
  Scene &s = scenes[{shape, n}];
  if (s.foreground.empty()) {
    s = (shape == kCube ? ql::scenes::uniformCube : ql::scenes::sphereSurface)(
        n, n, 1000u + static_cast<unsigned>(n), 0);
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
    ql::reference::conformReference(
        s.background.data(), static_cast<std::int32_t>(s.background.size()),
        s.foreground.data(), k, radius, countMove, &moves);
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

// ---- Every family: the module's search against a k-d tree ---------------

std::int64_t envInteger(const char *name, std::int64_t fallback,
                        std::int64_t lo, std::int64_t hi) {
  const char *text = std::getenv(name);
  if (!text || !*text) return fallback;
  char *end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  if (*end != '\0' || v < lo || v > hi) {
    std::fprintf(stderr, "%s=%s: expected a whole number from %lld to %lld\n",
                 name, text, static_cast<long long>(lo),
                 static_cast<long long>(hi));
    std::exit(2);
  }
  return v;
}

std::int32_t familySize() {
  const std::int64_t n = envInteger("QL_BENCH_N", 1000000, 1, 100000000);
  return static_cast<std::int32_t>(
      qlbench::shortMode() ? std::min<std::int64_t>(n, 10000) : n);
}
int familyRepetitions() {
  return qlbench::shortMode()
             ? 1
             : static_cast<int>(envInteger("QL_BENCH_REPS", 3, 1, 100));
}
double searchBudgetSeconds() {
  return static_cast<double>(envInteger("QL_BENCH_BUDGET", 20, 1, 86400));
}

constexpr std::uint64_t kFamilySeed = 7;

// Each foreground record's target, by identifier (null: it stays).
struct Targets {
  std::vector<LWPntID> ids;
};

void keepTarget(void *data, std::int32_t f, const ConformPoint *target) {
  static_cast<Targets *>(data)->ids[static_cast<std::size_t>(f)] = target->id;
}

// One timed search of the module over the first `foregroundCount` records
// of the foreground, from the background as delivered.
double timeModule(const Scene &s, std::int32_t foregroundCount,
                  std::vector<ConformPoint> &background, Targets &targets) {
  std::memcpy(background.data(), s.background.data(),
              background.size() * sizeof(ConformPoint));
  std::fill(targets.ids.begin(), targets.ids.end(), nullptr);
  const auto start = Clock::now();
  ql::conformNearest(
      background.data(), static_cast<std::int32_t>(background.size()),
      s.foreground.data(), foregroundCount, s.radius, keepTarget, &targets);
  return secondsSince(start);
}

struct FamilyResult {
  std::string family;
  double radius = 0;
  double moduleSeconds = 0;
  bool estimated = false;  // from a prefix of the foreground
  double cubeSeconds = 0;  // the cube's runs beside the module's
  double kdTreeSeconds = 0;
  double kdTreeBuildSeconds = 0;
  bool kdTreeEstimated = false;
  std::int64_t differs = 0;
  std::int64_t compared = 0;
  double movedShare = 0;
};

// In the order the cases ran; the table at the end reads them.
std::vector<FamilyResult> &familyResults() {
  static std::vector<FamilyResult> results;
  return results;
}

// A run over the first k of n foreground records takes run(k) seconds:
// the whole is timed unless a run over it would exceed the budget, and is
// then estimated from the prefixes timed so far: their fixed cost (the
// module builds its index over the whole background for any prefix) and
// their cost per query (which hardly depends on the other queries) fitted
// to the last two. Prefixes grow fourfold, so the runs that lead to an
// estimate take a few budgets at most. `covered`: the foreground records
// the last run decided, n when it was timed in full.
struct Timing {
  double seconds;
  std::int32_t covered;
};

template <typename Run>
Timing prefixTimed(std::int32_t n, Run &&run) {
  const double budget = searchBudgetSeconds();
  std::int32_t k = std::max<std::int32_t>(1, n / 4096);
  std::int32_t lastK = 0;
  double last = 0;
  for (;;) {
    const double elapsed = run(k);
    if (k == n) return {elapsed, n};
    if (lastK > 0) {
      const double perQuery = std::max(0.0, (elapsed - last) / (k - lastK));
      const double fixed = std::max(0.0, elapsed - perQuery * k);
      const double whole = fixed + perQuery * n;
      // Two short prefixes differ by a few hundred queries, and one
      // stall on a busy machine then makes a whole run look like minutes:
      // an estimate is trusted only once a prefix itself takes a
      // sixteenth of the budget (the next one, four times as long, would
      // take a quarter of it at least).
      if (whole > budget && elapsed > budget / 16) return {whole, k};
    } else if (elapsed > budget) {
      return {elapsed * n / k, k};
    }
    lastK = k;
    last = elapsed;
    k = static_cast<std::int32_t>(
        std::min<std::int64_t>(n, std::int64_t{k} * 4));
  }
}

// One timed run of the module over the uniform cube at radius 1 of n
// records (the scene made once). Timed right before each run of another
// case, it tells what the machine gives at that moment: a shared host
// slows down and speeds up by a third within minutes, and a cube timed
// once at the start made the ratios of later cases read that drift.
double cubeRun(std::int32_t n) {
  struct Cube {
    std::int32_t n = -1;
    Scene scene;
    std::vector<ConformPoint> background;
    Targets targets;
  };
  static Cube cube;
  if (cube.n != n) {
    cube.n = n;
    cube.scene = ql::scenes::uniformCube(n, n, kFamilySeed, 0);
    cube.background = cube.scene.background;
    cube.targets.ids.assign(cube.scene.foreground.size(), nullptr);
  }
  return timeModule(cube.scene, n, cube.background, cube.targets);
}

// The module's time: the median of up to QL_BENCH_REPS runs over the whole
// foreground (fewer when they would exceed the budget together), or one
// estimate from a prefix. The cube is run right before each of them, and
// *cubeSeconds gets the median of those runs.
double moduleSeconds(const Scene &s, Targets &targets, bool *estimated,
                     std::int32_t *covered, double *cubeSeconds) {
  const auto n = static_cast<std::int32_t>(s.foreground.size());
  std::vector<ConformPoint> background = s.background;
  auto run = [&](std::int32_t k) {
    return timeModule(s, k, background, targets);
  };
  std::vector<double> cubeRuns = {cubeRun(n)};
  const Timing first = prefixTimed(n, run);
  *covered = first.covered;
  *estimated = first.covered < n;
  std::vector<double> runs = {first.seconds};
  while (!*estimated && static_cast<int>(runs.size()) < familyRepetitions() &&
         first.seconds * static_cast<double>(runs.size() + 1) <
             searchBudgetSeconds()) {
    cubeRuns.push_back(cubeRun(n));
    runs.push_back(run(n));
  }
  *cubeSeconds = qlbench::median(cubeRuns);
  return qlbench::median(runs);
}

// The k-d tree's time, its build and its queries, the same way; the build
// is timed in full every run.
double kdTreeSeconds(const Scene &s, Targets &targets, double *buildSeconds,
                     bool *estimated, std::int32_t *covered) {
  const auto n = static_cast<std::int32_t>(s.foreground.size());
  std::vector<double> totals, builds;
  *estimated = false;
  *covered = n;
  for (int r = 0; r < familyRepetitions(); ++r) {
    std::fill(targets.ids.begin(), targets.ids.end(), nullptr);
    const auto start = Clock::now();
    const qlbench::KdTreeSearch tree(
        s.background.data(), static_cast<std::int32_t>(s.background.size()));
    const double build = secondsSince(start);
    const Timing queries = prefixTimed(n, [&](std::int32_t k) {
      const auto begin = Clock::now();
      tree.decide(s.foreground.data(), k, s.radius, keepTarget, &targets);
      return secondsSince(begin);
    });
    builds.push_back(build);
    totals.push_back(build + queries.seconds);
    if (queries.covered < n) {
      *estimated = true;
      *covered = queries.covered;
      break;
    }
    if (totals.back() * (r + 2) > searchBudgetSeconds()) break;
  }
  *buildSeconds = qlbench::median(builds);
  return qlbench::median(totals);
}

void BM_ConformFamily(benchmark::State &state, const ql::scenes::Family *family,
                      int radiusChoice) {
  const std::int32_t n = familySize();
  const Scene s = family->make(n, n, kFamilySeed, radiusChoice);
  FamilyResult result;
  result.family = family->name;
  result.radius = s.radius;
  Targets module{std::vector<LWPntID>(s.foreground.size())};
  Targets kdTree{std::vector<LWPntID>(s.foreground.size())};
  for (auto _ : state) {
    std::int32_t moduleCovered = 0;
    std::int32_t kdTreeCovered = 0;
    result.moduleSeconds = moduleSeconds(s, module, &result.estimated,
                                         &moduleCovered, &result.cubeSeconds);
    state.SetIterationTime(result.moduleSeconds);
    result.kdTreeSeconds =
        kdTreeSeconds(s, kdTree, &result.kdTreeBuildSeconds,
                      &result.kdTreeEstimated, &kdTreeCovered);
    result.compared = std::min(moduleCovered, kdTreeCovered);
    std::int64_t moved = 0;
    for (std::int32_t i = 0; i < result.compared; ++i) {
      const auto at = static_cast<std::size_t>(i);
      if (module.ids[at] != kdTree.ids[at]) ++result.differs;
      if (kdTree.ids[at]) ++moved;
    }
    result.movedShare =
        static_cast<double>(moved) /
        static_cast<double>(std::max<std::int64_t>(1, result.compared));
  }
  familyResults().push_back(result);
  const double cube = result.cubeSeconds;
  state.counters["cube_ms"] = cube * 1e3;
  state.counters["module_ms"] = result.moduleSeconds * 1e3;
  state.counters["module_estimated"] = result.estimated ? 1 : 0;
  state.counters["kdtree_ms"] = result.kdTreeSeconds * 1e3;
  state.counters["kdtree_build_ms"] = result.kdTreeBuildSeconds * 1e3;
  state.counters["kdtree_estimated"] = result.kdTreeEstimated ? 1 : 0;
  state.counters["vs_kdtree"] = result.moduleSeconds / result.kdTreeSeconds;
  state.counters["vs_cube"] = result.moduleSeconds / cube;
  state.counters["differs"] = static_cast<double>(result.differs);
  state.counters["compared"] = static_cast<double>(result.compared);
  state.counters["moved_share"] = result.movedShare;
  state.SetLabel(family->name);
  if (result.differs > 0) {
    std::fprintf(stderr,
                 "conform_bench: %s r=%g: the module decides %lld of %lld "
                 "foreground points unlike the literal rule\n",
                 family->name, s.radius, static_cast<long long>(result.differs),
                 static_cast<long long>(result.compared));
  }
}

void BM_ConformExtreme(benchmark::State &state,
                       const ql::scenes::Family *family, int radiusChoice) {
  const std::int32_t n = familySize();
  const Scene s = family->make(n, n, kFamilySeed, radiusChoice);
  Targets module{std::vector<LWPntID>(s.foreground.size())};
  double seconds = 0;
  double cube = 0;
  bool estimated = false;
  for (auto _ : state) {
    std::int32_t covered = 0;
    seconds = moduleSeconds(s, module, &estimated, &covered, &cube);
    state.SetIterationTime(seconds);
  }
  state.counters["cube_ms"] = cube * 1e3;
  state.counters["module_ms"] = seconds * 1e3;
  state.counters["module_estimated"] = estimated ? 1 : 0;
  state.counters["vs_cube"] = seconds / cube;
  state.SetLabel(family->name);
}

void printFamilyTable() {
  const std::vector<FamilyResult> &results = familyResults();
  if (results.empty()) return;
  const std::int32_t n = familySize();
  std::printf(
      "\nConform search by family, F = B = %d (medians of up to %d runs; "
      "~: estimated from a prefix of the foreground; differs: of the "
      "foreground points both decided)\n",
      n, familyRepetitions());
  std::printf("%-14s %10s %12s %12s %10s %10s %10s %10s %8s\n", "family",
              "radius", "module ms", "k-d tree ms", "cube ms", "vs k-d",
              "vs cube", "differs", "moved");
  for (const FamilyResult &r : results) {
    char module[32];
    std::snprintf(module, sizeof module, "%s%.1f", r.estimated ? "~" : "",
                  r.moduleSeconds * 1e3);
    char tree[32];
    std::snprintf(tree, sizeof tree, "%s%.1f", r.kdTreeEstimated ? "~" : "",
                  r.kdTreeSeconds * 1e3);
    std::printf("%-14s %10g %12s %12s %10.1f %10.2f %10.2f %10lld %7.1f%%\n",
                r.family.c_str(), r.radius, module, tree, r.cubeSeconds * 1e3,
                r.moduleSeconds / r.kdTreeSeconds,
                r.moduleSeconds / r.cubeSeconds,
                static_cast<long long>(r.differs), 100.0 * r.movedShare);
  }
  std::printf(
      "(cube ms: the uniform cube at radius 1, its runs alternating with the "
      "family's; vs cube: against it)\n");
}

// The yardstick must decide like the literal loop, or its times mean
// nothing: checked on every family at a small size before anything runs.
bool kdTreeDecidesLikeTheLiteralLoop() {
  constexpr std::int32_t kCheckSize = 1500;
  bool same = true;
  for (const ql::scenes::Family &family : ql::scenes::families()) {
    if (!family.distribution) continue;
    for (int choice = 0; choice < family.radiusChoices; ++choice) {
      const Scene s = family.make(kCheckSize, kCheckSize, kFamilySeed, choice);
      Targets literal{std::vector<LWPntID>(s.foreground.size())};
      Targets tree{std::vector<LWPntID>(s.foreground.size())};
      ql::reference::conformReference(s.background.data(), kCheckSize,
                                      s.foreground.data(), kCheckSize, s.radius,
                                      keepTarget, &literal);
      qlbench::KdTreeSearch(s.background.data(), kCheckSize)
          .decide(s.foreground.data(), kCheckSize, s.radius, keepTarget, &tree);
      for (std::size_t i = 0; i < s.foreground.size(); ++i) {
        if (literal.ids[i] == tree.ids[i]) continue;
        std::fprintf(stderr,
                     "conform_bench: the k-d tree decides foreground %zu of "
                     "%s r=%g unlike the literal loop\n",
                     i, family.name, s.radius);
        same = false;
        break;
      }
    }
  }
  return same;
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

MeshEditOp hostEdit = {
    nullptr, 1,        hostDone,     hostPointCount, nullptr,
    nullptr, hostMove, hostFastScan, hostPointPos,   hostPointFlags};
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
  // The distributions beside the k-d tree, the extremes alone.
  for (const ql::scenes::Family &family : ql::scenes::families()) {
    const char *kind =
        family.distribution ? "BM_ConformFamily" : "BM_ConformExtreme";
    for (int choice = 0; choice < family.radiusChoices; ++choice) {
      const double radius = family.make(0, 0, 0, choice).radius;
      char name[96];
      std::snprintf(name, sizeof name, "%s/%s/r:%g", kind, family.name, radius);
      benchmark::RegisterBenchmark(
          name, family.distribution ? BM_ConformFamily : BM_ConformExtreme,
          &family, choice)
          ->Iterations(1)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  std::vector<std::int64_t> sizes = {1000, 10000, 100000, 1000000};
  if (qlbench::shortMode()) sizes = {1000, 10000};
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
  if (!kdTreeDecidesLikeTheLiteralLoop()) return 1;
  registerAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  printFamilyTable();
  return 0;
}
