/*
 * Runs a scenario's activations in order against a loaded module and gathers their records, the
 * facts measured around them, the final scene and an exit code. One scene object is passed from
 * activation to activation. Records are either kept for a report built afterwards or, with an
 * observer, handed over one at a time and dropped. A scenario with variants is run once per
 * variant, under that variant's host settings.
 */
#include "simhost/run.h"

#include <string>
#include <utility>
#include <vector>

#include "simhost/errors.h"
#include "simhost/loader.h"
#include "simhost/module_host.h"
#include "simhost/report.h"
#include "simhost/suggest.h"

namespace simhost {

namespace {

// Finds the server an activation names, or throws: InputError when the name is unknown or of
// another class, ModuleError when the module gives the server no activation function. `index`
// serves only to point the message at the entry in the scenario.
const ServerInfo &serverFor(const ModuleLibrary &library,
                            const Activation &activation, std::size_t index) {
  const ServerInfo *server = library.find(activation.command);
  const std::string key = "activations[" + std::to_string(index) + "].command";
  if (!server) {
    std::vector<std::string> names;
    for (const ServerInfo &info : library.servers()) names.push_back(info.name);
    const std::string near = nearestWord(activation.command, names);
    throw InputError(key + ": unknown command \"" + activation.command +
                     "\"; the module offers " + library.serverNames() +
                     (near.empty() ? "" : "; did you mean \"" + near + "\"?"));
  }
  if (server->className != QL_CLASS_COMMAND_SEQUENCE)
    throw InputError(key + ": \"" + activation.command + "\" is a \"" +
                     server->className + "\" server, not a \"" +
                     QL_CLASS_COMMAND_SEQUENCE "\" one");
  if (!server->activate)
    throw ModuleError(library.file().string() + ": server \"" +
                      activation.command + "\" has no activation function");
  return *server;
}

// The exit code of several runs together: a violation in any beats an edit
// not kept in any, which beats all kept.
int combinedExitCode(int first, int second) {
  if (first == kExitViolation || second == kExitViolation)
    return kExitViolation;
  if (first == kExitNotKept || second == kExitNotKept) return kExitNotKept;
  return kExitKept;
}

// Declared ahead because the public overloads below call it before its definition.
RunRecords runScenarioRecordsWith(const Scenario &scenario,
                                  const HostSettings &settings,
                                  const std::filesystem::path &modulePath,
                                  RunObserver *observer);

}  // namespace

RunRecords runScenarioRecords(const Scenario &scenario,
                              const std::filesystem::path &modulePath) {
  return runScenarioRecords(scenario, scenario.host, modulePath);
}

RunRecords runScenarioRecords(const Scenario &scenario,
                              const HostSettings &settings,
                              const std::filesystem::path &modulePath) {
  return runScenarioRecordsWith(scenario, settings, modulePath, nullptr);
}

// The records go to the observer, so the returned run has empty `activations` and `facts`; its
// final scene and exit code are still set.
RunRecords runScenarioRecords(const Scenario &scenario,
                              const HostSettings &settings,
                              const std::filesystem::path &modulePath,
                              RunObserver &observer) {
  return runScenarioRecordsWith(scenario, settings, modulePath, &observer);
}

namespace {

RunRecords runScenarioRecordsWith(const Scenario &scenario,
                                  const HostSettings &settings,
                                  const std::filesystem::path &modulePath,
                                  RunObserver *observer) {
  ModuleHost host(modulePath, settings,
                  scenario.name.empty() ? "Unnamed" : scenario.name);
  // Every command name is checked before anything runs, so bad input
  // changes nothing.
  for (std::size_t i = 0; i < scenario.activations.size(); ++i)
    if (!scenario.activations[i].reload)
      serverFor(host.library(), scenario.activations[i], i);

  RunRecords run;
  // The run works on its own scene, so the next variant again starts from the scenario's.
  run.finalScene = scenario.scene;
  if (observer == nullptr) run.activations.reserve(scenario.activations.size());
  std::vector<std::string> pending;  // reload problems for the next record
  bool anyViolation = false;
  bool allKept = true;

  // With an observer the last record waits for the next activation: a
  // reload's problems join the record after it, or the last one.
  std::size_t heldIndex = 0;
  auto handOver = [&] {
    // Does nothing without an observer, or before the first activation has left a record.
    if (observer == nullptr || run.activations.empty()) return;
    observer->activation(heldIndex, run.activations.back(), run.facts.back());
    run.activations.clear();
    run.facts.clear();
  };

  for (std::size_t i = 0; i < scenario.activations.size(); ++i) {
    const Activation &activation = scenario.activations[i];
    if (activation.reload) {
      std::string problem = host.reload();
      if (!problem.empty()) pending.push_back(std::move(problem));
      continue;
    }
    // Looked up again rather than remembered from the check above, since a reload in between may
    // have changed what the module offers. This can therefore still throw in the middle of a run.
    const ServerInfo &server = serverFor(host.library(), activation, i);
    // The facts and both position lists must be taken before activate(), which is given the scene
    // itself; measureMoves compares against them afterwards.
    ActivationFacts facts =
        factsBefore(run.finalScene, settings.backgroundLayer);
    const std::vector<Position> foregroundBefore =
        run.finalScene.foreground.positions;
    const std::vector<Position> backgroundBefore =
        run.finalScene.background.positions;
    // The previous record leaves before the new one is added, so with an observer the list never
    // holds more than one. heldIndex may change only after this call, which still reports under
    // the old index.
    handOver();
    // Counts reload entries too: in a scenario of activation, reload, activation, the records are
    // reported as 0 and 2.
    heldIndex = i;
    run.activations.push_back(
        host.activate(server, activation, run.finalScene));
    ActivationRecord &record = run.activations.back();
    measureMoves(facts, record, foregroundBefore, backgroundBefore);
    // Scripted dialog actions had nothing to act on when no dialog was recorded, so their texts
    // are noted in the facts.
    if (record.dialogs.empty()) {
      for (const DialogAction &action : activation.dialog)
        facts.actionsWithoutDialog.push_back(action.text);
    }
    run.facts.push_back(std::move(facts));
    // Joined before the test below, so a failed reload makes the run count as one with a
    // violation.
    for (std::string &text : pending)
      record.violations.addPlain(std::move(text));
    pending.clear();

    anyViolation = anyViolation || !record.violations.empty();
    allKept = allKept && record.kept();
  }
  // Reached when the scenario ends in reloads that had problems. The last record is still here
  // because handing it over was put off.
  if (!pending.empty() && !run.activations.empty()) {
    for (std::string &text : pending)
      run.activations.back().violations.addPlain(std::move(text));
    // Set by hand, since this record was already tested inside the loop, before these texts joined
    // it.
    anyViolation = true;
  }

  handOver();

  // A violation outranks an edit not kept: one breach decides the code even if another
  // activation's edits were dropped.
  run.exitCode = anyViolation ? kExitViolation
                 : allKept    ? kExitKept
                              : kExitNotKept;
  return run;
}

}  // namespace

// Needs the records still in `run`: after a run with an observer, "activations" would be an empty
// list.
nlohmann::json reportJson(const RunRecords &run) {
  nlohmann::json records = nlohmann::json::array();
  for (const ActivationRecord &record : run.activations)
    records.push_back(activationJson(record));
  nlohmann::json report = nlohmann::json::object();
  report["activations"] = std::move(records);
  report["foreground"] = positionsJson(run.finalScene.foreground.positions);
  report["background"] = positionsJson(run.finalScene.background.positions);
  report["selected"] = selectionJson(run.finalScene);
  report["exitCode"] = run.exitCode;
  return report;
}

// The results point into scenario.variants, so the scenario must outlive them and its variants
// must not be moved.
std::vector<VariantRecords> runScenarioVariants(
    const Scenario &scenario, const std::filesystem::path &modulePath) {
  std::vector<VariantRecords> runs;
  runs.reserve(scenario.variants.size());
  for (const Variant &variant : scenario.variants)
    runs.push_back(VariantRecords{
        &variant, runScenarioRecords(scenario, variant.host, modulePath)});
  return runs;
}

nlohmann::json variantsReportJson(const std::vector<VariantRecords> &runs) {
  nlohmann::json variants = nlohmann::json::array();
  // kExitKept gives way to the other codes in combinedExitCode, so it is a neutral start: kept,
  // not kept, kept gives kExitNotKept.
  int exitCode = kExitKept;
  for (const VariantRecords &run : runs) {
    nlohmann::json report = reportJson(run.records);
    report["name"] = run.variant->name;
    report["host"] = run.variant->hostKeys;
    variants.push_back(std::move(report));
    exitCode = combinedExitCode(exitCode, run.records.exitCode);
  }
  return {{"variants", std::move(variants)}, {"exitCode", exitCode}};
}

RunOutcome runScenario(const Scenario &scenario,
                       const std::filesystem::path &modulePath) {
  if (!scenario.variants.empty()) {
    nlohmann::json report =
        variantsReportJson(runScenarioVariants(scenario, modulePath));
    // Read out before the report is moved into the outcome.
    const int exitCode = report["exitCode"].get<int>();
    return RunOutcome{std::move(report), exitCode};
  }
  RunRecords run = runScenarioRecords(scenario, modulePath);
  return RunOutcome{reportJson(run), run.exitCode};
}

}  // namespace simhost
