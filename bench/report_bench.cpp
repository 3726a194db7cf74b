// What the host program itself costs around a run, measured on the built
// quorline-host as a person runs it (each run its own process):
//
// - ReportCost: "EseBGConform" on 10^6 foreground and 10^6 background
//   points (10^4 with QL_BENCH_SHORT=1) at radius 1.0, every point moving,
//   with -o and without a report, then with `--report FILE` at each
//   `--report-moves` level. Counters: seconds (wall clock of the whole
//   program: reading both meshes, the run, the report, the mesh written),
//   ratio (seconds over those of the run without a report; the goal is at
//   most 2), peak_rss (the program's peak resident memory) and
//   report_bytes.
// - ActivationMemory: a scenario of 1,000 foreground and background points
//   whose activations each conform every point, played 10, 100 and 1,000
//   times (10 and 100 in the short mode) without a report. Counters:
//   peak_rss and per_activation, the rise of peak_rss per activation over
//   the shortest run (the goal is flat: next to nothing per activation).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"

namespace {

namespace fs = std::filesystem;

std::size_t pointCount() { return qlbench::shortMode() ? 10000 : 1000000; }

// A folder of this process's own, removed at exit.
class BenchFolder {
 public:
  BenchFolder()
      : path_(fs::temp_directory_path() /
              ("quorline-report-bench-" + std::to_string(::getpid()))) {
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~BenchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  BenchFolder(const BenchFolder &) = delete;
  BenchFolder &operator=(const BenchFolder &) = delete;
  const fs::path &path() const { return path_; }

 private:
  fs::path path_;
};

BenchFolder &folder() {
  static BenchFolder instance;
  return instance;
}

// n points in the unit cube, as OBJ `v` lines or as a JSON list's items.
std::string cloudText(std::size_t n, std::uint64_t seed, bool json) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::string text;
  char line[96];
  for (std::size_t i = 0; i < n; ++i) {
    const double x = unit(rng), y = unit(rng), z = unit(rng);
    if (json)
      std::snprintf(line, sizeof line, "%s[%.6f, %.6f, %.6f]",
                    i == 0 ? "" : ", ", x, y, z);
    else
      std::snprintf(line, sizeof line, "v %.6f %.6f %.6f\n", x, y, z);
    text += line;
  }
  return text;
}

void writeFile(const fs::path &file, const std::string &text) {
  std::ofstream out(file, std::ios::binary);
  out << text;
}

const fs::path &meshes() {
  static const fs::path made = [] {
    writeFile(folder().path() / "fg.obj", cloudText(pointCount(), 1, false));
    writeFile(folder().path() / "bg.obj", cloudText(pointCount(), 2, false));
    return folder().path();
  }();
  return made;
}

struct ProgramRun {
  double seconds = 0.0;
  std::uint64_t peakRss = 0;  // bytes
  int status = -1;
};

// Runs quorline-host with `arguments`, its output thrown away: the wall
// clock and the peak resident memory the kernel kept for it.
ProgramRun runHost(const std::vector<std::string> &arguments) {
  std::vector<char *> argv;
  std::string program = QL_HOST_PROGRAM;
  argv.push_back(program.data());
  std::vector<std::string> words = arguments;
  for (std::string &word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  ProgramRun run;
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    std::FILE *null = std::freopen("/dev/null", "w", stdout);
    (void)null;
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  run.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  run.peakRss = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::vector<std::string> conformArguments() {
  const fs::path &dir = meshes();
  return {"--module", QL_MODULE_PATH,
          "run",      "EseBGConform",
          "--fg",     (dir / "fg.obj").string(),
          "--bg",     (dir / "bg.obj").string(),
          "--arg",    "1.0",
          "-o",       (dir / "out.obj").string()};
}

double &baselineSeconds() {
  static double seconds = 0.0;
  return seconds;
}

void reportCost(benchmark::State &state, const char *level) {
  std::vector<std::string> arguments = conformArguments();
  const fs::path report = folder().path() / "report.json";
  if (level != nullptr) {
    arguments.insert(arguments.end(),
                     {"--report", report.string(), "--report-moves", level});
  }
  std::vector<double> seconds;
  ProgramRun last;
  for (auto _ : state) {
    // Replacing a report of hundreds of megabytes also frees the old one's
    // blocks: each run writes a new file, as a first run does.
    std::error_code ignored;
    fs::remove(report, ignored);
    last = runHost(arguments);
    if (last.status != 0) {
      state.SkipWithError("quorline-host did not keep the edit");
      return;
    }
    state.SetIterationTime(last.seconds);
    seconds.push_back(last.seconds);
  }
  const double median = qlbench::median(seconds);
  if (level == nullptr) baselineSeconds() = median;
  state.counters["seconds"] = median;
  state.counters["peak_rss"] = static_cast<double>(last.peakRss);
  if (level != nullptr) {
    std::error_code error;
    state.counters["report_bytes"] =
        static_cast<double>(fs::file_size(report, error));
    if (baselineSeconds() > 0.0)
      state.counters["ratio"] = median / baselineSeconds();
  }
}

// Each activation conforms every one of the 1,000 foreground points onto
// the background beside it.
fs::path activationScenario(std::size_t activations) {
  const fs::path file =
      folder().path() / ("many-" + std::to_string(activations) + ".json");
  std::string text = "{\"foreground\": {\"points\": [" +
                     cloudText(1000, 3, true) +
                     "]}, \"background\": {\"points\": [" +
                     cloudText(1000, 4, true) + "]}, \"activations\": [";
  for (std::size_t i = 0; i < activations; ++i)
    text += std::string(i == 0 ? "" : ", ") +
            "{\"command\": \"EseBGConform\", \"argument\": \"1.0\"}";
  text += "]}";
  writeFile(file, text);
  return file;
}

std::uint64_t &firstPeak() {
  static std::uint64_t peak = 0;
  return peak;
}
std::size_t &firstCount() {
  static std::size_t count = 0;
  return count;
}

void activationMemory(benchmark::State &state) {
  const auto activations = static_cast<std::size_t>(state.range(0));
  const fs::path scenario = activationScenario(activations);
  ProgramRun last;
  for (auto _ : state) {
    last = runHost({"--module", QL_MODULE_PATH, "scenario", scenario.string()});
    if (last.status != 0) {
      state.SkipWithError("the scenario did not keep its edits");
      return;
    }
    state.SetIterationTime(last.seconds);
  }
  if (firstCount() == 0) {
    firstCount() = activations;
    firstPeak() = last.peakRss;
  }
  state.counters["peak_rss"] = static_cast<double>(last.peakRss);
  if (activations > firstCount())
    state.counters["per_activation"] =
        (static_cast<double>(last.peakRss) - static_cast<double>(firstPeak())) /
        static_cast<double>(activations - firstCount());
}

void registerAll() {
  const int runs = qlbench::shortMode() ? 1 : 3;
  benchmark::RegisterBenchmark(
      "ReportCost/no_report",
      [](benchmark::State &s) { reportCost(s, nullptr); })
      ->UseManualTime()
      ->Iterations(runs)
      ->Unit(benchmark::kMillisecond);
  for (const char *level : {"all", "summary", "none"})
    benchmark::RegisterBenchmark(
        (std::string("ReportCost/report_moves_") + level).c_str(),
        [level](benchmark::State &s) { reportCost(s, level); })
        ->UseManualTime()
        ->Iterations(runs)
        ->Unit(benchmark::kMillisecond);
  auto *memory =
      benchmark::RegisterBenchmark("ActivationMemory", activationMemory);
  memory->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
  memory->Arg(10)->Arg(100);
  if (!qlbench::shortMode()) memory->Arg(1000);
}

}  // namespace

int main(int argc, char **argv) {
  return qlbench::runBenchmarks(argc, argv, registerAll);
}
