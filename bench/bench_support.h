// What the whole-run benchmarks share: the short mode, the median of the
// timed runs, the peak resident memory of one run, and a timed run.
#ifndef QUORLINE_BENCH_BENCH_SUPPORT_H
#define QUORLINE_BENCH_BENCH_SUPPORT_H

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__unix__)
#include <sys/resource.h>
#endif

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace qlbench {

// QL_BENCH_SHORT=1: the ctest smoke run, small sizes, nothing about time.
inline bool shortMode() {
  const char *value = std::getenv("QL_BENCH_SHORT");
  return value && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

// The main of every benchmark program: its cases are registered at run
// time, since their sizes depend on the short mode.
inline int runBenchmarks(int argc, char **argv, void (*registerAll)()) {
  registerAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

inline double median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle]
                           : 0.5 * (values[middle - 1] + values[middle]);
}

// How the allocator hands large blocks to a run.
enum class Heap {
  // Fresh pages for every large block, as in a host process that runs the
  // command once: glibc would otherwise raise its mmap threshold to the
  // size of each large block freed, and a second run would get its blocks
  // from heap pages the first one left resident (and look as if it needed
  // no memory and took no page faults).
  kCold,
  // Every block from the heap, never given back: from the second run on,
  // a run reuses the pages the one before it freed, as in a long-lived
  // host whose heap is warm.
  kWarm,
};

inline const char *heapName(Heap heap) {
  return heap == Heap::kCold ? "cold" : "warm";
}

// Sets the allocator up for `heap`; for kCold it also gives back whatever
// the heap holds free, so that no earlier warm run's pages are reused.
inline void useHeap(Heap heap) {
#if defined(__GLIBC__)
  if (heap == Heap::kCold) {
    mallopt(M_MMAP_MAX, 65536);
    mallopt(M_MMAP_THRESHOLD, 64 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    malloc_trim(0);
  } else {
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 0x7fffffff);
  }
#else
  (void)heap;
#endif
}

// Page faults the process has taken so far that needed no disk: one per
// fresh page touched.
inline std::uint64_t minorFaults() {
#if defined(__unix__)
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::uint64_t>(usage.ru_minflt);
#else
  return 0;
#endif
}

// The rise of the process's peak resident memory over one stretch: the
// kernel's high-water mark (VmHWM) is reset to the resident size at
// start() and read at stop(). Everything the process touches in between
// counts, the module's blocks and the host's records alike.
class PeakRss {
 public:
  // False where the high-water mark cannot be reset (not Linux, or a
  // kernel without clear_refs); stop() then returns 0.
  bool start() {
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";
    reset.flush();
    available_ = static_cast<bool>(reset);
    base_ = statusBytes("VmRSS:");
    return available_;
  }

  std::uint64_t stop() const {
    if (!available_) return 0;
    const std::uint64_t peak = statusBytes("VmHWM:");
    return peak > base_ ? peak - base_ : 0;
  }

 private:
  static std::uint64_t statusBytes(const char *key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t length = std::strlen(key);
    while (std::getline(status, line)) {
      if (line.compare(0, length, key) == 0)
        return std::strtoull(line.c_str() + length, nullptr, 10) * 1024u;
    }
    return 0;
  }

  bool available_ = false;
  std::uint64_t base_ = 0;
};

// What one timed run cost.
struct RunCost {
  double seconds;          // also the benchmark's time for the iteration
  std::uint64_t faults;    // minor page faults
  std::uint64_t peakRise;  // see PeakRss
};

// Runs `work` once, timed: the run's cost, its time handed to the
// benchmark as the iteration's (manual) time.
template <typename Work>
RunCost timedRun(benchmark::State &state, Work &&work) {
  PeakRss rss;
  rss.start();
  const std::uint64_t faultsBefore = minorFaults();
  const auto start = std::chrono::steady_clock::now();
  work();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  const std::uint64_t faults = minorFaults() - faultsBefore;
  const std::uint64_t peakRise = rss.stop();
  state.SetIterationTime(seconds);
  return {seconds, faults, peakRise};
}

}  // namespace qlbench

#endif
