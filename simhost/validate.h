// `quorline-host validate`: a battery of hostile cases run against every
// server of a module, each case in a child process of its own with a time
// limit, judged through the same host that `run` and `scenario` use.
#ifndef QUORLINE_SIMHOST_VALIDATE_H
#define QUORLINE_SIMHOST_VALIDATE_H

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace simhost::validate {

enum class Status { kPassed, kFailed, kSkipped, kCrashed };
const char *statusName(Status status);

struct CaseResult {
  Status status = Status::kPassed;
  std::string reason;
  // What the parent needs beyond the verdict: the loading case hands
  // back the module's command servers, from which the other cases are
  // made.
  std::vector<std::string> servers;
};

// The cases that exercise each server, in the order they are run and
// printed; the loading case comes first and needs no server.
struct CaseSpec {
  std::string name;     // "scan.Quorline.delivers-n+1"
  std::string family;   // "scan"
  std::string server;   // empty for the loading case
  std::string variant;  // "delivers-n+1"
};
std::vector<CaseSpec> catalogue(const std::vector<std::string> &servers);
constexpr const char *kLoadCase = "load";

struct CaseSettings {
  std::filesystem::path module;
  std::uint64_t seed = 0;
  // The repetition case runs each command this many times.
  unsigned repetitions = 1000;
};

// Runs one case in this process (the child's side). A module's crash or
// hang ends this process; the parent turns that into the verdict.
CaseResult runCase(const std::string &name, const CaseSettings &settings);

struct Options {
  std::filesystem::path module;
  std::uint64_t seed = 0;
  bool seedGiven = false;
  std::string cases;   // glob patterns, comma separated; empty: all
  std::string report;  // file, "-" or empty
  unsigned jobs = 0;   // 0: the number of cores, at most 8
  double timeoutSeconds = 120.0;
  bool quick = false;  // fewer repetitions, for slow builds
};

// The parent's side: every case in a child process, the lines, the
// totals and the report. Returns the program's exit code.
int runValidation(const Options &options);

// The hidden `validate-case` subcommand: runs one case and writes its
// verdict as JSON to `resultFile`.
int runCaseProcess(const std::string &name, const CaseSettings &settings,
                   const std::filesystem::path &resultFile);

// Whether a case name matches one of the comma-separated glob patterns
// (`*` any run of characters, `?` one).
bool matchesPatterns(const std::string &name, const std::string &patterns);

}  // namespace simhost::validate

#endif
