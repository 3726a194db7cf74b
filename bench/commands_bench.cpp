// Every command end to end through the simulated host: the module loaded
// through its descriptor, the host's scans, point queries and move record,
// at 10^6 points (10^4 with QL_BENCH_SHORT=1, the ctest smoke run).
//
// The scene is built once per benchmark; before each timed activation it
// is put back as built (positions and selection) and the module is loaded
// anew, so that every run starts from the same points and the dialog
// scripts act on the module's initial settings. Only the activation is
// timed: from the host's call into the module to its return, with the
// host's bookkeeping before and after.
//
// Every case runs on a cold heap (every large block on fresh pages, as in
// a host process that runs the command once) and on a warm one (blocks
// reused from the run before, as in a long-lived host); see
// bench_support.h.
//
// Counters: ns_per_point and median_ms are the median of the timed runs,
// faults the page faults of one run. On the cold heap, peak_rss is the
// highest rise of the process's resident memory over one activation (the
// scene's own memory is already resident), host_moves the part of it
// that is the host's record of the moves. For the conform,
// module_peak is peak_rss less host_moves and mem_goal the record block
// (32 bytes per foreground and background record) plus 16 bytes per
// background point.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_support.h"
#include "simhost/module_host.h"
#include "simhost/panels.h"
#include "simhost/scenario.h"
#include "simhost/scene.h"

namespace {

using simhost::ActivationRecord;
using simhost::Position;
using simhost::Scene;

enum Shape { kCube = 0, kSphere = 1 };

// How many moves a correct run makes of n selected points.
enum class Moves { kAll, kInterior, kHalf, kSome };

struct CommandCase {
  const char *label;
  const char *command;
  const char *argument;  // null: the command gets none
  const char *dialog;    // the person's actions in the command's dialog
  unsigned build;
  Shape shape;
  bool background;  // a background layer with as many points
  Moves moves;
};

// clang-format off
const CommandCase kCases[] = {
    {"Quorline/fill_min_xyz",     "Quorline", nullptr, "key=3,key=Space,ok",  2800, kCube, false, Moves::kAll},
    {"Quorline/even_spacing_x",   "Quorline", nullptr, "key=7,key=q,key=a,ok", 2800, kCube, false, Moves::kInterior},
    {"Quorline/projection_xy",    "Quorline", nullptr, "key=7,key=q,key=w,ok", 2800, kCube, false, Moves::kInterior},
    {"Point_XSymmetrize",         "Point_XSymmetrize", nullptr, "", 2800, kCube, false, Moves::kHalf},
    {"Point_YSymmetrize",         "Point_YSymmetrize", nullptr, "", 2800, kCube, false, Moves::kHalf},
    {"Point_ZSymmetrize",         "Point_ZSymmetrize", nullptr, "", 2800, kCube, false, Moves::kHalf},
    {"Point_SnapSew",             "Point_SnapSew",     nullptr, "", 2800, kCube, false, Moves::kHalf},
    {"EseLocalMrf/build_2238",    "EseLocalMrf", nullptr, "ok", 2238, kCube, true, Moves::kAll},
    {"EseLocalMrf/build_2800",    "EseLocalMrf", nullptr, "ok", 2800, kCube, true, Moves::kAll},
    {"EseLocalMrf/build_2237",    "EseLocalMrf", nullptr, "ok", 2237, kCube, true, Moves::kAll},
    {"EseBGConform/cube_r1",      "EseBGConform", "1.0",  "", 2800, kCube,   true, Moves::kSome},
    {"EseBGConform/cube_r0.1",    "EseBGConform", "0.1",  "", 2800, kCube,   true, Moves::kSome},
    {"EseBGConform/cube_r0.01",   "EseBGConform", "0.01", "", 2800, kCube,   true, Moves::kSome},
    {"EseBGConform/sphere_r1",    "EseBGConform", "1.0",  "", 2800, kSphere, true, Moves::kSome},
    {"EseBGConform/sphere_r0.1",  "EseBGConform", "0.1",  "", 2800, kSphere, true, Moves::kSome},
    {"EseBGConform/sphere_r0.01", "EseBGConform", "0.01", "", 2800, kSphere, true, Moves::kSome},
};
// clang-format on

std::size_t pointCount() { return qlbench::shortMode() ? 10000 : 1000000; }

// A unit-sized cloud: the unit cube, or the surface of the sphere of
// diameter 1 inside it.
std::vector<Position> makeCloud(Shape shape, std::size_t n,
                                std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<Position> cloud(n);
  for (Position &p : cloud) {
    if (shape == kCube) {
      for (double &c : p) c = unit(rng);
    } else {
      const double v[3] = {normal(rng), normal(rng), normal(rng)};
      const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
      for (int a = 0; a < 3; ++a) p[a] = 0.5 + 0.5 * v[a] / length;
    }
  }
  return cloud;
}

// Every foreground point selected; the background, when there is one, has
// as many points.
const Scene &builtScene(Shape shape, bool background) {
  static std::map<std::pair<int, bool>, Scene> scenes;
  auto found = scenes.find({shape, background});
  if (found != scenes.end()) return found->second;
  const std::size_t n = pointCount();
  Scene scene;
  scene.foreground.addLayer(makeCloud(shape, n, 1000u + shape),
                            std::vector<unsigned char>(n, 1), {}, 1);
  if (background)
    scene.background.addLayer(makeCloud(shape, n, 2000u + shape),
                              std::vector<unsigned char>(n, 1), {}, 2);
  scene.indexIdentifiers([](simhost::SetKind, std::size_t) { return ""; });
  return scenes.emplace(std::make_pair(shape, background), std::move(scene))
      .first->second;
}

void restore(Scene &scene, const Scene &built) {
  scene.foreground.positions = built.foreground.positions;
  scene.foreground.selected = built.foreground.selected;
  scene.background.positions = built.background.positions;
  scene.background.selected = built.background.selected;
}

std::size_t expectedMoves(Moves moves, std::size_t n) {
  switch (moves) {
    case Moves::kAll:
      return n;
    case Moves::kInterior:
      return n - 2;
    case Moves::kHalf:
      return n / 2;
    case Moves::kSome:
      break;
  }
  return 0;
}

// Why the run is not the kept, clean run the benchmark is meant to time;
// empty when it is.
std::string problemOf(const ActivationRecord &record, const CommandCase &c,
                      std::size_t n) {
  if (!record.violations.empty())
    return "violation: " + record.violations.texts().front();
  if (record.result != 0) return "result " + std::to_string(record.result);
  if (!record.done || record.done->error != 0) return "the edits were not kept";
  if (!record.messages.empty()) return "message: " + record.messages[0].text;
  if (c.moves != Moves::kSome &&
      record.moves.size() != expectedMoves(c.moves, n))
    return std::to_string(record.moves.size()) + " moves, expected " +
           std::to_string(expectedMoves(c.moves, n));
  if (record.moves.empty()) return "nothing moved";
  return "";
}

void runCommand(benchmark::State &state, const CommandCase &c,
                qlbench::Heap heap) {
  const Scene &built = builtScene(c.shape, c.background);
  const std::size_t n = built.foreground.size();
  Scene scene = built;

  simhost::HostSettings settings;
  settings.build = c.build;
  settings.backgroundLayer = c.background;
  simhost::ModuleHost host(QL_MODULE_PATH, settings, "bench");
  simhost::Activation activation;
  activation.command = c.command;
  if (c.argument) activation.argument = c.argument;
  activation.dialog = simhost::parseDialogScript(c.dialog);
  qlbench::useHeap(heap);

  // One run as the timed ones, untimed: the module freshly loaded on the
  // scene as built.
  auto runOnce = [&]() {
    restore(scene, built);
    host.reload();
    const simhost::ServerInfo *server = host.library().find(c.command);
    if (!server) {
      ActivationRecord none;
      none.violations.addPlain("the module has no such command");
      return none;
    }
    return host.activate(*server, activation, scene);
  };
  if (heap == qlbench::Heap::kWarm) {
    const std::string problem = problemOf(runOnce(), c, n);
    if (!problem.empty()) {
      state.SkipWithError(problem.c_str());
      return;
    }
  }

  std::vector<double> seconds;
  std::vector<double> faults;
  std::uint64_t peak = 0;
  std::uint64_t hostMoves = 0;
  std::size_t moved = 0;
  for (auto _ : state) {
    restore(scene, built);
    host.reload();
    const simhost::ServerInfo *server = host.library().find(c.command);
    if (!server) {
      state.SkipWithError("the module has no such command");
      break;
    }
    ActivationRecord record;
    const qlbench::RunCost cost = qlbench::timedRun(
        state, [&] { record = host.activate(*server, activation, scene); });
    faults.push_back(static_cast<double>(cost.faults));
    const std::uint64_t rise = cost.peakRise;
    seconds.push_back(cost.seconds);

    const std::string problem = problemOf(record, c, n);
    if (!problem.empty()) {
      state.SkipWithError(problem.c_str());
      break;
    }
    moved = record.moves.size();
    if (rise >= peak) {
      peak = rise;
      hostMoves = moved * sizeof(simhost::MoveRecord);
    }
  }
  if (seconds.empty()) return;

  using benchmark::Counter;
  auto bytes = [](double value) {
    return Counter(value, Counter::kDefaults, Counter::kIs1024);
  };
  const double mid = qlbench::median(seconds);
  state.counters["ns_per_point"] = mid / static_cast<double>(n) * 1e9;
  state.counters["median_ms"] = mid * 1e3;
  state.counters["faults"] = qlbench::median(faults);
  if (heap == qlbench::Heap::kCold) {
    // A warm run's blocks are already resident: its rise says nothing.
    state.counters["peak_rss"] = bytes(static_cast<double>(peak));
    state.counters["host_moves"] = bytes(static_cast<double>(hostMoves));
    if (c.moves == Moves::kSome) {
      const double records = 32.0 * static_cast<double>(n + n);
      state.counters["module_peak"] =
          bytes(static_cast<double>(peak > hostMoves ? peak - hostMoves : 0));
      state.counters["mem_goal"] =
          bytes(records + 16.0 * static_cast<double>(n));
    }
  }
  if (c.moves == Moves::kSome)
    state.counters["moved_share"] =
        static_cast<double>(moved) / static_cast<double>(n);
  state.SetLabel(std::to_string(n) + " points, build " +
                 std::to_string(c.build));
}

void registerAll() {
  const bool full = !qlbench::shortMode();
  for (qlbench::Heap heap : {qlbench::Heap::kCold, qlbench::Heap::kWarm}) {
    for (const CommandCase &c : kCases) {
      auto *b = benchmark::RegisterBenchmark(
          (std::string("BM_Command/") + c.label + "/" + qlbench::heapName(heap))
              .c_str(),
          [&c, heap](benchmark::State &state) { runCommand(state, c, heap); });
      b->UseManualTime()->Unit(benchmark::kMillisecond);
      // Enough timed runs for a median; the conform's runs are long.
      if (full && c.moves == Moves::kSome) b->Iterations(5);
      if (full && c.moves != Moves::kSome) b->MinTime(2.0);
    }
  }
}

}  // namespace

int main(int argc, char **argv) {
  return qlbench::runBenchmarks(argc, argv, registerAll);
}
