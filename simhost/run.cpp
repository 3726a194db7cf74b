#include "simhost/run.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "simhost/context.h"
#include "simhost/errors.h"
#include "simhost/loader.h"
#include "simhost/os.h"
#include "simhost/panels.h"
#include "simhost/report.h"
#include "simhost/system.h"

namespace simhost {

namespace {

// The version argument of an activation; the commands do not examine it.
constexpr int kActivationVersion = 1;

const ServerInfo &serverFor(const ModuleLibrary &library,
                            const Activation &activation, std::size_t index) {
  const ServerInfo *server = library.find(activation.command);
  const std::string key = "activations[" + std::to_string(index) + "].command";
  if (!server)
    throw InputError(key + ": unknown command \"" + activation.command +
                     "\"; the module offers " + library.serverNames());
  if (server->className != QL_CLASS_COMMAND_SEQUENCE)
    throw InputError(key + ": \"" + activation.command + "\" is a \"" +
                     server->className + "\" server, not a \"" +
                     QL_CLASS_COMMAND_SEQUENCE "\" one");
  if (!server->activate)
    throw ModuleError(library.file().string() + ": server \"" +
                      activation.command + "\" has no activation function");
  return *server;
}

nlohmann::json selectedJson(const PointSet &set) {
  nlohmann::json indices = nlohmann::json::array();
  for (std::size_t i = 0; i < set.size(); ++i)
    if (set.selected[i]) indices.push_back(i);
  return indices;
}

}  // namespace

RunRecords runScenarioRecords(const Scenario &scenario,
                              const std::filesystem::path &modulePath) {
  ModuleLibrary library(modulePath);
  // Every command name is checked before anything runs, so bad input
  // changes nothing.
  for (std::size_t i = 0; i < scenario.activations.size(); ++i)
    if (!scenario.activations[i].reload)
      serverFor(library, scenario.activations[i], i);

  PanelServices panels;
  for (const std::string &type : scenario.host.refuseControls)
    panels.refuseControlType(type);
  resetSystem(scenario.host);

  RunRecords run;
  run.finalScene = scenario.scene;
  Scene &scene = run.finalScene;
  HostContext context;
  context.scene = &scene;
  context.host = &scenario.host;
  context.panels = &panels;
  context.objectName = scenario.name.empty() ? "Unnamed" : scenario.name;

  run.activations.reserve(scenario.activations.size());
  std::vector<std::string> pending;  // reload problems for the next record
  bool anyViolation = false;
  bool allKept = true;

  for (std::size_t i = 0; i < scenario.activations.size(); ++i) {
    const Activation &activation = scenario.activations[i];
    if (activation.reload) {
      std::string problem = library.reload();
      if (!problem.empty()) pending.push_back(std::move(problem));
      continue;
    }
    const ServerInfo &server = serverFor(library, activation, i);
    run.activations.emplace_back();
    ActivationRecord &record = run.activations.back();
    record.command = activation.command;
    record.argument = activation.argument;
    record.moves.reserve(scene.foreground.size());
    panels.beginActivation(scenario.host.build, activation.dialog);
    const std::size_t blocksBefore = outstandingSystemBlocks();

    LWModCommand local{};
    local.data = &context;
    local.argument = record.argument ? record.argument->c_str() : nullptr;
    local.editBegin = &hostEditBegin;
    context.record = &record;
    context.session = nullptr;
    context.hostOutOfMemory = false;

    int result = 0;
    bool threw = false;
    std::string limitProblem;
    {
      ActiveContext active(context);
      std::optional<os::AddressSpaceLimit> limit;
      if (scenario.host.allocationLimit) {
        limit.emplace(*scenario.host.allocationLimit);
        if (!limit->active()) limitProblem = limit->error();
      }
      try {
        result =
            server.activate(kActivationVersion, &hostGlobal, &local, nullptr);
      } catch (...) {
        threw = true;
      }
    }

    record.result = result;
    if (context.session && !context.session->ended())
      context.session->discardOpenSession();
    context.record = nullptr;
    context.session = nullptr;
    if (threw)
      record.violations.addPlain(
          "the activation let an exception escape into the host");
    if (result != 0 && result != 2)
      record.violations.addPlain(
          "the activation returned " + std::to_string(result) +
          ": a command returns 0, or 2 when a service it needs is missing");
    if (!limitProblem.empty())
      record.violations.addPlain(
          "the host could not apply host.allocationLimit: " + limitProblem);
    if (context.hostOutOfMemory)
      record.violations.addPlain(
          "the host ran out of memory while recording this activation; the "
          "record may be incomplete");
    record.dialogs = panels.dialogsReport();
    for (std::string &text : panels.violations())
      record.violations.addPlain(std::move(text));
    for (std::string &text : takeSystemProblems(blocksBefore))
      record.violations.addPlain(std::move(text));
    record.clipboard = systemClipboard();
    for (std::string &text : pending)
      record.violations.addPlain(std::move(text));
    pending.clear();

    anyViolation = anyViolation || !record.violations.empty();
    allKept = allKept && record.kept();
  }
  if (!pending.empty() && !run.activations.empty()) {
    for (std::string &text : pending)
      run.activations.back().violations.addPlain(std::move(text));
    anyViolation = true;
  }

  run.exitCode = anyViolation ? kExitViolation
                 : allKept    ? kExitKept
                              : kExitNotKept;
  return run;
}

nlohmann::json reportJson(const RunRecords &run) {
  nlohmann::json records = nlohmann::json::array();
  for (const ActivationRecord &record : run.activations)
    records.push_back(activationJson(record));
  nlohmann::json report = nlohmann::json::object();
  report["activations"] = std::move(records);
  report["foreground"] = positionsJson(run.finalScene.foreground.positions);
  report["background"] = positionsJson(run.finalScene.background.positions);
  report["selected"] = {
      {"foreground", selectedJson(run.finalScene.foreground)},
      {"background", selectedJson(run.finalScene.background)}};
  report["exitCode"] = run.exitCode;
  return report;
}

RunOutcome runScenario(const Scenario &scenario,
                       const std::filesystem::path &modulePath) {
  RunRecords run = runScenarioRecords(scenario, modulePath);
  return RunOutcome{reportJson(run), run.exitCode};
}

}  // namespace simhost
