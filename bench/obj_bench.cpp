// The host program's OBJ meshes: reading a file of 10^6 vertices (10^4
// with QL_BENCH_SHORT=1) and writing it back with the final positions, as
// `quorline-host run --fg ... -o ...` does.
//
// The mesh is a 1000 x 1000 height field: its `v` lines written as an
// exporter would ("%.6f"), then two triangles per grid square as `f` lines.
// Writing is measured with every vertex moved (each `v` line rewritten)
// and with none moved (the bytes copied as read); "render" is the new
// text in memory, "write" adds the temporary file, fsync and rename.
//
// Counters: ns_per_vertex (median of the timed runs) and peak_rss, the
// highest rise of resident memory over one run, with every large block on
// fresh pages.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "simhost/obj.h"
#include "simhost/os.h"

namespace {

using simhost::ObjFile;
using simhost::Position;

std::size_t gridSide() { return qlbench::shortMode() ? 100 : 1000; }

// A folder of this process's own, removed at exit.
class BenchFolder {
 public:
  BenchFolder()
      : path_(std::filesystem::temp_directory_path() /
              ("quorline-obj-bench-" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~BenchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  BenchFolder(const BenchFolder &) = delete;
  BenchFolder &operator=(const BenchFolder &) = delete;

  const std::filesystem::path &path() const { return path_; }

 private:
  std::filesystem::path path_;
};

BenchFolder &folder() {
  static BenchFolder instance;
  return instance;
}

std::string meshText(std::size_t side) {
  std::string text =
      "# height field, " + std::to_string(side * side) + " vertices\no grid\n";
  char line[128];
  for (std::size_t row = 0; row < side; ++row) {
    for (std::size_t column = 0; column < side; ++column) {
      const double x = static_cast<double>(column) / static_cast<double>(side);
      const double z = static_cast<double>(row) / static_cast<double>(side);
      const double y = 0.1 * std::sin(12.0 * x) * std::cos(9.0 * z);
      const int length =
          std::snprintf(line, sizeof line, "v %.6f %.6f %.6f\n", x, y, z);
      text.append(line, static_cast<std::size_t>(length));
    }
  }
  for (std::size_t row = 0; row + 1 < side; ++row) {
    for (std::size_t column = 0; column + 1 < side; ++column) {
      const std::size_t a = row * side + column + 1;
      const std::size_t b = a + 1;
      const std::size_t c = a + side;
      const std::size_t d = c + 1;
      const int length =
          std::snprintf(line, sizeof line, "f %zu %zu %zu\nf %zu %zu %zu\n", a,
                        c, b, b, c, d);
      text.append(line, static_cast<std::size_t>(length));
    }
  }
  return text;
}

// The mesh file, written once.
const std::filesystem::path &meshFile() {
  static const std::filesystem::path file = [] {
    const std::filesystem::path path = folder().path() / "grid.obj";
    simhost::os::replaceFile(path, meshText(gridSide()));
    return path;
  }();
  return file;
}

void report(benchmark::State &state, const std::vector<double> &seconds,
            std::size_t vertices, std::uint64_t peak, std::size_t bytes) {
  if (seconds.empty()) return;
  using benchmark::Counter;
  state.counters["ns_per_vertex"] =
      qlbench::median(seconds) / static_cast<double>(vertices) * 1e9;
  state.counters["peak_rss"] =
      Counter(static_cast<double>(peak), Counter::kDefaults, Counter::kIs1024);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes));
  char label[64];
  std::snprintf(label, sizeof label, "%zu vertices, %.1f MiB", vertices,
                static_cast<double>(bytes) / (1024.0 * 1024.0));
  state.SetLabel(label);
}

void BM_ObjRead(benchmark::State &state) {
  const std::filesystem::path &file = meshFile();
  const std::size_t bytes = std::filesystem::file_size(file);
  qlbench::useHeap(qlbench::Heap::kCold);
  std::vector<double> seconds;
  std::uint64_t peak = 0;
  std::size_t vertices = 0;
  for (auto _ : state) {
    const qlbench::RunCost cost = qlbench::timedRun(state, [&] {
      const ObjFile obj = ObjFile::read(file);
      vertices = obj.positions().size();
      benchmark::DoNotOptimize(obj.positions().data());
    });
    peak = std::max(peak, cost.peakRise);
    seconds.push_back(cost.seconds);
  }
  report(state, seconds, vertices, peak, bytes);
}

// range(0): 1 to write the file, 0 to render it only; range(1): 1 when
// every vertex moved, 0 when none did.
void BM_ObjWrite(benchmark::State &state) {
  const bool toFile = state.range(0) != 0;
  const bool allMoved = state.range(1) != 0;
  const ObjFile obj = ObjFile::read(meshFile());
  std::vector<Position> finalPositions = obj.positions();
  if (allMoved)
    for (Position &p : finalPositions) p[1] += 0.25;
  const std::filesystem::path target = folder().path() / "written.obj";
  qlbench::useHeap(qlbench::Heap::kCold);
  std::vector<double> seconds;
  std::uint64_t peak = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const qlbench::RunCost cost = qlbench::timedRun(state, [&] {
      if (toFile) {
        obj.write(target, finalPositions);
      } else {
        const std::string text = obj.render(finalPositions);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
      }
    });
    peak = std::max(peak, cost.peakRise);
    seconds.push_back(cost.seconds);
  }
  if (toFile) bytes = std::filesystem::file_size(target);
  report(state, seconds, finalPositions.size(), peak, bytes);
}

void registerAll() {
  auto *read = benchmark::RegisterBenchmark("BM_ObjRead", BM_ObjRead);
  auto *write = benchmark::RegisterBenchmark("BM_ObjWrite", BM_ObjWrite)
                    ->ArgNames({"file", "all_moved"})
                    ->ArgsProduct({{0, 1}, {1, 0}});
  for (auto *b : {read, write}) {
    b->UseManualTime()->Unit(benchmark::kMillisecond);
    if (!qlbench::shortMode()) b->MinTime(2.0);
  }
}

}  // namespace

int main(int argc, char **argv) {
  return qlbench::runBenchmarks(argc, argv, registerAll);
}
