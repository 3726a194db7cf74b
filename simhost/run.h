// Running a scenario: load the module, play every activation against the
// scene in one process, and report what the module did.
#ifndef QUORLINE_SIMHOST_RUN_H
#define QUORLINE_SIMHOST_RUN_H

#include <filesystem>
#include <nlohmann/json.hpp>
#include <vector>

#include "simhost/facts.h"
#include "simhost/recorder.h"
#include "simhost/scenario.h"
#include "simhost/scene.h"

namespace simhost {

// Exit codes of a run and of quorline-host.
constexpr int kExitKept = 0;       // every activation kept its edits
constexpr int kExitNotKept = 1;    // an activation ended without keeping them
constexpr int kExitBadInput = 2;   // bad usage or input; nothing ran
constexpr int kExitViolation = 3;  // the module broke the host contract

struct RunOutcome {
  nlohmann::json report;
  int exitCode;
};

// Runs the scenario with the module file, once per variant when it has
// them. Throws InputError (an unknown command name) or ModuleError (missing
// file, not a module, wrong synchronisation word) before any activation
// runs.
RunOutcome runScenario(const Scenario &scenario,
                       const std::filesystem::path &modulePath);

// What a run recorded, before it becomes a report: for callers that want
// the final scene (writing meshes back) or that run large scenes and only
// sometimes need the JSON.
struct RunRecords {
  std::vector<ActivationRecord> activations;
  // One per activation, for the summary: the scene it found and how far
  // its moves went.
  std::vector<ActivationFacts> facts;
  Scene finalScene;
  int exitCode = kExitKept;
};
RunRecords runScenarioRecords(const Scenario &scenario,
                              const std::filesystem::path &modulePath);
// The same on another host: one of the scenario's variants.
RunRecords runScenarioRecords(const Scenario &scenario,
                              const HostSettings &host,
                              const std::filesystem::path &modulePath);

// Receives each activation's record and facts once the run is done with
// them (a reload's problems are added to the record before it); `index`
// is the activation's place in the scenario's list.
class RunObserver {
 public:
  virtual ~RunObserver() = default;
  virtual void activation(std::size_t index, const ActivationRecord &record,
                          const ActivationFacts &facts) = 0;
};
// The run on `host`, each activation handed to `observer` and then let go:
// the records returned hold the final scene and the exit code, no
// activations and no facts. Memory stays that of one activation however
// many the scenario has.
RunRecords runScenarioRecords(const Scenario &scenario,
                              const HostSettings &host,
                              const std::filesystem::path &modulePath,
                              RunObserver &observer);

// The report of a run: {"activations", "foreground", "background",
// "selected", "exitCode"}.
nlohmann::json reportJson(const RunRecords &records);

// What each variant of a scenario recorded, in the scenario's order: each
// variant loads the module anew, on its own copy of the scene.
struct VariantRecords {
  const Variant *variant;
  RunRecords records;
};
std::vector<VariantRecords> runScenarioVariants(
    const Scenario &scenario, const std::filesystem::path &modulePath);

// The report of a scenario with variants: {"variants": [the report of each,
// with its "name" and "host" keys], "exitCode": the worst of theirs}.
nlohmann::json variantsReportJson(const std::vector<VariantRecords> &runs);

}  // namespace simhost

#endif
