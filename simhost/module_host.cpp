/*
 * Runs a module's command once per activate call and gathers what happened into an
 * ActivationRecord. The constructor loads the module and ties the long-lived context to the
 * settings and panels. activate then points that context at the caller's scene and a fresh record,
 * calls the module with allocation counting on, and switches counting off again. Only after that
 * are the results, leaks and breaches turned into violations, outside the scope of any address
 * space limit.
 */
#include "simhost/module_host.h"

#include <optional>
#include <utility>

#include "platform/huge_pages.h"
#include "simhost/module_allocator.h"
#include "simhost/os.h"
#include "simhost/panel_model.h"
#include "simhost/system.h"

namespace simhost {

namespace {

// The version argument of an activation; the commands do not examine it.
constexpr int kActivationVersion = 1;

}  // namespace

ModuleHost::ModuleHost(const std::filesystem::path &modulePath,
                       const HostSettings &settings, std::string objectName)
    : library_(modulePath), settings_(settings) {
  for (const std::string &type : settings_.refuseControls)
    panels_.refuseControlType(type);
  resetSystem(settings_);
  // The context holds pointers to members of this object, so a ModuleHost must stay at one
  // address; its deleted copy operations see to that.
  context_.host = &settings_;
  context_.panels = &panels_;
  panels_.model().driver = settings_.liveDialogs;
  context_.objectName = std::move(objectName);
}

ActivationRecord ModuleHost::activate(const ServerInfo &server,
                                      const Activation &activation,
                                      Scene &scene) {
  ActivationRecord record;
  record.command = activation.command;
  record.argument = activation.argument;
  // Room for one move per foreground point, had before the module runs
  // (and before any allocation limit): a run that moves every point writes
  // 32 bytes per point here, on huge pages where the system has them.
  record.moves.reserve(scene.foreground.size());
  ql::adviseHugePages(record.moves.data(),
                      record.moves.capacity() * sizeof(MoveRecord));
  panels_.beginActivation(settings_.build, activation.dialog);
  // A baseline, so that takeSystemProblems at the end can tell this activation's blocks from those
  // already outstanding.
  const std::size_t blocksBefore = outstandingSystemBlocks();

  LWModCommand local{};
  local.data = &context_;
  // Points into the record's own copy of the argument, which therefore must not change while the
  // module runs.
  local.argument = record.argument ? record.argument->c_str() : nullptr;
  local.editBegin = &hostEditBegin;
  context_.scene = &scene;
  context_.record = &record;
  context_.session = nullptr;
  context_.hostOutOfMemory = false;

  int result = 0;
  bool threw = false;
  std::string limitProblem;
  {
    // This scope bounds the run. The limit is declared after the active context, so it is lifted
    // first, and both are gone before the violation texts are built.
    ActiveContext active(context_);
    allocations::beginActivation(settings_.failAllocation);
    std::optional<os::AddressSpaceLimit> limit;
    if (settings_.allocationLimit) {
      limit.emplace(*settings_.allocationLimit);
      // A limit that cannot be applied does not stop the run; the reason is kept and reported
      // afterwards.
      if (!limit->active()) limitProblem = limit->error();
    }
    try {
      result =
          server.activate(kActivationVersion, &hostGlobal, &local, nullptr);
    } catch (...) {
      // result keeps its initial 0, so an escaped exception is reported once and does not also
      // raise the complaint about the return value.
      threw = true;
    }
    // Reached after a throw as well, so counting does not stay on past the call.
    const allocations::ActivationCounts counts = allocations::endActivation();
    record.allocations.calls = counts.calls;
    record.allocations.failed = counts.failed;
    record.allocations.leakedBlocks = counts.leakedBlocks;
    record.allocations.leakedBytes = counts.leakedBytes;
  }

  record.result = result;
  // A session the module left open is discarded while the context still refers to this record and
  // scene.
  if (context_.session && !context_.session->ended())
    context_.session->discardOpenSession();
  // The record is a local and the scene belongs to the caller, so pointers kept in the long-lived
  // context would dangle later.
  context_.record = nullptr;
  context_.session = nullptr;
  context_.scene = nullptr;
  if (threw)
    record.violations.addPlain(
        "the activation let an exception escape into the host");
  if (result != 0 && result != 2)
    record.violations.addPlain(
        "the activation returned " + std::to_string(result) +
        ": a command returns 0, or 2 when a service it needs is missing");
  if (record.allocations.leakedBlocks != 0)
    record.violations.add(
        "leaked memory",
        "the activation leaked " +
            std::to_string(record.allocations.leakedBlocks) +
            " heap block(s) of " +
            std::to_string(record.allocations.leakedBytes) +
            " byte(s) in all: allocated during it and not freed when it "
            "returned");
  if (!limitProblem.empty())
    record.violations.addPlain(
        "the host could not apply host.allocationLimit: " + limitProblem);
  if (context_.hostOutOfMemory)
    record.violations.addPlain(
        "the host ran out of memory while recording this activation; the "
        "record may be incomplete");
  record.dialogs = panels_.dialogsReport();
  for (std::string &text : panels_.violations())
    record.violations.addPlain(std::move(text));
  for (std::string &text : takeSystemProblems(blocksBefore))
    record.violations.addPlain(std::move(text));
  record.clipboard = systemClipboard();
  return record;
}

}  // namespace simhost
