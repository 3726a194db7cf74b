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
// Each case also times, in the same iterations, a minimal peer that does
// the same job with nothing else: for reading, a reader that maps the file
// and parses the `v` lines with fast_float into a growing array (no checks,
// no text kept); for writing, a writer that prints every vertex with
// std::to_chars and copies the rest of the text as it is (into memory, or
// into a temporary file with fsync and rename, as the host writes).
//
// Counters: ns_per_vertex (median of the timed runs), peak_rss, the
// highest rise of resident memory over one run, with every large block on
// fresh pages, minimal_ms (the peer's median) and vs_minimal (the host's
// median over the peer's).
#include <benchmark/benchmark.h>
#include <fast_float/fast_float.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
            const std::vector<double> &minimalSeconds, std::size_t vertices,
            std::uint64_t peak, std::size_t bytes) {
  if (seconds.empty()) return;
  using benchmark::Counter;
  const double host = qlbench::median(seconds);
  const double minimal = qlbench::median(minimalSeconds);
  state.counters["ns_per_vertex"] = host / static_cast<double>(vertices) * 1e9;
  state.counters["peak_rss"] =
      Counter(static_cast<double>(peak), Counter::kDefaults, Counter::kIs1024);
  state.counters["minimal_ms"] = minimal * 1e3;
  state.counters["vs_minimal"] = minimal > 0 ? host / minimal : 0;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes));
  char label[64];
  std::snprintf(label, sizeof label, "%zu vertices, %.1f MiB", vertices,
                static_cast<double>(bytes) / (1024.0 * 1024.0));
  state.SetLabel(label);
}

// The seconds one run of a peer takes; not the benchmark's iteration time.
template <typename Work>
double peerSeconds(Work &&work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
      .count();
}

[[noreturn]] void fail(const std::string &what) {
  std::fprintf(stderr, "obj_bench: %s\n", what.c_str());
  std::exit(1);
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The minimal reader: the file mapped, its `v` lines' first three numbers
// parsed with fast_float, nothing checked, the text not kept.
std::vector<Position> minimalRead(const std::filesystem::path &file) {
  const int fd = ::open(file.c_str(), O_RDONLY);
  if (fd < 0) fail("cannot open " + file.string());
  struct stat status {};
  ::fstat(fd, &status);
  const auto size = static_cast<std::size_t>(status.st_size);
  void *mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (mapped == MAP_FAILED) fail("cannot map " + file.string());
  ::madvise(mapped, size, MADV_SEQUENTIAL);
  const char *p = static_cast<const char *>(mapped);
  const char *const end = p + size;
  std::vector<Position> positions;
  while (p < end) {
    const char *newline = static_cast<const char *>(
        std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    const char *lineEnd = newline ? newline : end;
    if (lineEnd - p > 2 && p[0] == 'v' && p[1] == ' ') {
      Position position{};
      const char *q = p + 1;
      for (double &coordinate : position) {
        while (q < lineEnd && isBlank(*q)) ++q;
        q = fast_float::from_chars(q, lineEnd, coordinate).ptr;
      }
      positions.push_back(position);
    }
    p = lineEnd + 1;
  }
  ::munmap(mapped, size);
  return positions;
}

// The minimal writer's text: every vertex as "v x y z\n" through
// std::to_chars, then the rest of the file (everything after the last `v`
// line) copied as it is.
void minimalRender(const std::vector<Position> &positions,
                   const std::string &tail, std::string &out) {
  out.clear();
  out.reserve(positions.size() * 64 + tail.size());
  char line[3 * 32 + 4];
  for (const Position &position : positions) {
    char *p = line;
    *p++ = 'v';
    for (double coordinate : position) {
      *p++ = ' ';
      p = std::to_chars(p, line + sizeof line, coordinate).ptr;
    }
    *p++ = '\n';
    out.append(line, static_cast<std::size_t>(p - line));
  }
  out.append(tail);
}

// The minimal writer to a file: its text through a temporary file, fsync
// and rename, as the host replaces a file.
void minimalWrite(const std::vector<Position> &positions,
                  const std::string &tail,
                  const std::filesystem::path &target) {
  std::string text;
  minimalRender(positions, tail, text);
  const std::string temporary = target.string() + ".minimal-tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) fail("cannot create " + temporary);
  const char *data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, data, left);
    if (written < 0) fail("cannot write " + temporary);
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) fail("cannot sync " + temporary);
  if (std::rename(temporary.c_str(), target.c_str()) != 0)
    fail("cannot rename " + temporary);
}

// What follows the last `v` line of the mesh file (the faces).
std::string textAfterVertices(const std::filesystem::path &file) {
  const std::string text = [&] {
    std::FILE *stream = std::fopen(file.c_str(), "rb");
    if (!stream) fail("cannot open " + file.string());
    std::string all;
    char buffer[1 << 16];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, stream)) > 0)
      all.append(buffer, got);
    std::fclose(stream);
    return all;
  }();
  const std::size_t last = text.rfind("\nv ");
  const std::size_t tail = text.find('\n', last + 1);
  return text.substr(tail + 1);
}

void BM_ObjRead(benchmark::State &state) {
  const std::filesystem::path &file = meshFile();
  const std::size_t bytes = std::filesystem::file_size(file);
  qlbench::useHeap(qlbench::Heap::kCold);
  std::vector<double> seconds;
  std::vector<double> minimalSeconds;
  std::uint64_t peak = 0;
  std::size_t vertices = 0;
  for (auto _ : state) {
    std::vector<Position> minimal;
    minimalSeconds.push_back(peerSeconds([&] { minimal = minimalRead(file); }));
    // Both results are freed after their timed runs.
    ObjFile obj;
    const qlbench::RunCost cost = qlbench::timedRun(state, [&] {
      obj = ObjFile::read(file, {});
      benchmark::DoNotOptimize(obj.positions().data());
    });
    const std::vector<Position> &host = obj.positions();
    vertices = host.size();
    if (host.size() != minimal.size() ||
        std::memcmp(host.data(), minimal.data(),
                    host.size() * sizeof(Position)) != 0)
      fail("the host's reader and the minimal one read different points");
    peak = std::max(peak, cost.peakRise);
    seconds.push_back(cost.seconds);
  }
  report(state, seconds, minimalSeconds, vertices, peak, bytes);
}

// range(0): 1 to write the file, 0 to render it only; range(1): 1 when
// every vertex moved, 0 when none did.
void BM_ObjWrite(benchmark::State &state) {
  const bool toFile = state.range(0) != 0;
  const bool allMoved = state.range(1) != 0;
  const ObjFile obj = ObjFile::read(meshFile(), {});
  std::vector<Position> finalPositions = obj.positions();
  if (allMoved)
    for (Position &p : finalPositions) p[1] += 0.25;
  const std::string tail = textAfterVertices(meshFile());
  const std::filesystem::path target = folder().path() / "written.obj";
  const std::filesystem::path minimalTarget = folder().path() / "minimal.obj";
  qlbench::useHeap(qlbench::Heap::kCold);
  std::vector<double> seconds;
  std::vector<double> minimalSeconds;
  std::uint64_t peak = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    minimalSeconds.push_back(peerSeconds([&] {
      if (toFile) {
        minimalWrite(finalPositions, tail, minimalTarget);
      } else {
        std::string text;
        minimalRender(finalPositions, tail, text);
        benchmark::DoNotOptimize(text.data());
      }
    }));
    const qlbench::RunCost cost = qlbench::timedRun(state, [&] {
      if (toFile) {
        obj.write(target, finalPositions, {});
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
  report(state, seconds, minimalSeconds, finalPositions.size(), peak, bytes);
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
