// quorline-host: the simulated Modeler host as a program. Lists a module's
// servers, runs one command on OBJ meshes, or plays a scenario file.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "simhost/dialog_view.h"
#include "simhost/errors.h"
#include "simhost/expect.h"
#include "simhost/isolate.h"
#include "simhost/layer_files.h"
#include "simhost/loader.h"
#include "simhost/obj.h"
#include "simhost/os.h"
#include "simhost/output_paths.h"
#include "simhost/panels.h"
#include "simhost/plot.h"
#include "simhost/report.h"
#include "simhost/report_stream.h"
#include "simhost/run.h"
#include "simhost/scenario.h"
#include "simhost/selection.h"
#include "simhost/suggest.h"
#include "simhost/summary.h"
#include "simhost/terminal_dialog.h"
#include "simhost/validate.h"

namespace {

using simhost::kExitBadInput;

// Printed under the help text. The codes are written out by hand here, so a change to what
// runScenarioFile, runCommand or main returns has to be repeated in this text; the 4, for
// instance, is a plain literal in runScenarioFile.
const char kExitCodes[] =
    "Exit codes:\n"
    "  0  every activation kept its edits\n"
    "  1  an activation ended without keeping them (its messages say why)\n"
    "  2  bad usage or input: nothing was run or written\n"
    "  3  the module broke the host contract (see the VIOLATION lines)\n"
    "  4  scenario --check: the scenario's expectations were not met\n"
    "validate: 0 every case passed (or was skipped), 3 a case failed or\n"
    "crashed, 2 bad usage";

// What each command does, in a modeller's words; `commands --verbose`
// shows the descriptor's own words instead.
struct CommandWords {
  // Compared letter for letter with the server names the module reports, so case and underscores
  // count.
  const char *name;
  const char *words;
};
// Only listCommands uses these words, through commandWords. A server without an entry is still
// listed, described by its class name, so a new server in the module does not require a new row.
const CommandWords kCommandWords[] = {
    {"Quorline",
     "line the selected points up on the axes you turn on: at the first, "
     "last, lowest, middle or highest point, at zero or at typed values, or "
     "spaced evenly from first to last (dialog)"},
    {"Point_XSymmetrize",
     "mirror the selected points in pairs across X: the second of each pair "
     "becomes the mirror image of the first"},
    {"Point_YSymmetrize",
     "mirror the selected points in pairs across Y: the second of each pair "
     "becomes the mirror image of the first"},
    {"Point_ZSymmetrize",
     "mirror the selected points in pairs across Z: the second of each pair "
     "becomes the mirror image of the first"},
    {"Point_SnapSew",
     "sew the selected points together in pairs: the second of each pair "
     "moves onto the first"},
    {"EseBGConform",
     "snap each selected point onto the nearest background point within a "
     "radius (--arg, default 1)"},
    {"EseLocalMrf",
     "morph the selected points part of the way toward the background "
     "points at the same places in the file (ratio in a dialog)"},
};

// Gives the words for an exactly matching name, or null when the table has none. The caller must
// handle null; listCommands does so by showing the server's class.
const char *commandWords(const std::string &name) {
  for (const CommandWords &entry : kCommandWords)
    if (name == entry.name) return entry.words;
  return nullptr;
}

// Whole numbers on the command line are decimal digits and nothing else:
// the parser's own reading takes 02000 as octal and 0x10 as hexadecimal,
// and lets a sign or blanks through. Leading zeros are dropped so that
// 02000 is 2000.
CLI::Validator decimalNumber() {
  // Returns an empty string to accept the text and a message to refuse it. The text is also
  // rewritten in place, so this must be attached with transform(), not check(), which discards
  // changes. It sets no upper limit; the Range check attached beside it does that.
  return CLI::Validator(
      [](std::string &text) -> std::string {
        // The empty text needs its own test, because all_of over no characters is true and would
        // let it through.
        const bool digits =
            !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
              // A plain comparison keeps the locale out of it and is defined for negative char
              // values, which isdigit is not.
              return c >= '0' && c <= '9';
            });
        if (!digits)
          return "\"" + text + "\" is not a whole number in decimal digits";
        // For 02000 the first other digit is at index 1, which leaves 2000. For 000 there is none,
        // and without the npos case substr would throw, so the text becomes a single 0.
        const std::size_t first = text.find_first_not_of('0');
        text = first == std::string::npos ? "0" : text.substr(first);
        return std::string();
      },
      "DECIMAL");
}

// The levels of --report-moves.
const std::map<std::string, simhost::MovesDetail> kMovesDetails = {
    {"none", simhost::MovesDetail::kNone},
    {"summary", simhost::MovesDetail::kSummary},
    {"all", simhost::MovesDetail::kAll}};
// Shared by the --report-moves options of run and scenario, so the two cannot drift apart.
const char kMovesDetailHelp[] =
    "How much of the moves the report shows: all (default) lists every "
    "pntMove with its layer, index and position; summary gives, per "
    "activation, their count, the points moved and changed and the largest "
    "and mean distance; none leaves the key out. The final positions are "
    "always there";

// Loads the module to learn its servers, then goes over them twice: once to find the longest name,
// once to print with that width so the descriptions line up. A module that cannot be loaded ends
// in main's handlers as an exception.
int listCommands(const std::filesystem::path &module) {
  simhost::ModuleLibrary library(module);
  std::size_t width = 0;
  for (const auto &server : library.servers())
    width = std::max(width, server.name.size());
  for (const auto &server : library.servers()) {
    // Null here selects the fallback text below. That text is a temporary string, which lives
    // until the printf call has ended, so the pointer taken from it stays valid for the printing.
    const char *words = commandWords(server.name);
    std::printf("%-*s  %s\n", static_cast<int>(width), server.name.c_str(),
                words != nullptr
                    ? words
                    : ("a \"" + server.className + "\" server").c_str());
  }
  return 0;
}

// Looks beside the program, not in the current folder, so the host finds the same module wherever
// it is started from.
std::filesystem::path defaultModule() {
  return simhost::os::programDirectory() / "Quorline.p";
}

// Prints the descriptor's own fields and then each server with its class, name and tags. It does
// not use the table of words, so what appears is what the module says about itself.
int listServers(const std::filesystem::path &module) {
  simhost::ModuleLibrary library(module);
  const ModuleDescriptor &d = library.descriptor();
  std::printf("%s\n", module.string().c_str());
  std::printf(
      "  synchronisation word 0x%08x, interface version %u, machine "
      "word 0x%x\n",
      d.sysSync, d.sysVersion, d.sysMachine);
  std::printf("  %zu servers:\n", library.servers().size());
  std::size_t width = 0;
  for (const auto &server : library.servers())
    width = std::max(width, server.name.size());
  for (const auto &server : library.servers()) {
    // The class column has a fixed minimum of 16 characters, while the name column is as wide as
    // the longest name. A longer class name is printed whole and pushes the rest of its line to
    // the right.
    std::printf("    %-16s %-*s", server.className.c_str(),
                static_cast<int>(width), server.name.c_str());
    for (const auto &tag : server.tags)
      std::printf("  %s (0x%x)", tag.first.c_str(), tag.second);
    std::printf("\n");
  }
  return 0;
}

// The summary goes where the report does not: stderr when the report is
// on stdout, so that the report can be piped.
std::FILE *summaryStream(const std::string &reportTo) {
  // Only the exact text - means standard output. An empty text, which stands for no report, gives
  // stdout as well, since nothing else is competing for it.
  return reportTo == "-" ? stderr : stdout;
}

// Writes the bytes as they are: the text is not taken as a format, so a percent sign in a name or
// message does no harm.
void print(std::FILE *stream, const std::string &text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

// Each activation, as soon as it ends: its part of the report, its
// expectations, its picture, its summary; then the run lets it go, so
// memory does not grow with the number of activations or of moves.
class LiveRun : public simhost::RunObserver {
 public:
  // The pointers may be null, which turns that part off. Nothing is owned here: the report writer,
  // the check and the drawing belong to the caller and must outlive the run that calls this
  // observer.
  LiveRun(std::FILE *summary, simhost::SummarySource source,
          simhost::ReportWriter *report, simhost::ExpectationCheck *check,
          simhost::PlotDrawing *drawing)
      : summary_(summary),
        source_(source),
        report_(report),
        check_(check),
        drawing_(drawing) {}

  void activation(std::size_t index, const simhost::ActivationRecord &record,
                  const simhost::ActivationFacts &facts) override {
    // The record is handed to each consumer during this call. Whatever must last beyond it has to
    // be taken from the record now, as the run does not keep it for later.
    if (report_ != nullptr) report_->activation(record, facts);
    // Only the check is given the index, because expectations have to be matched to the activation
    // they belong to.
    if (check_ != nullptr) check_->activation(index, record);
    if (drawing_ != nullptr) drawing_->add(record);
    print(summary_, simhost::activationSummaryText(record, &facts, source_));
  }

 private:
  std::FILE *summary_;
  simhost::SummarySource source_;
  simhost::ReportWriter *report_;
  simhost::ExpectationCheck *check_;
  simhost::PlotDrawing *drawing_;
};

// A report being written: opened before the run (so a target that cannot
// be written stops it first), filled as it goes.
struct ReportTarget {
  // Opens the output first and then builds the writer on top of it. A target that cannot be opened
  // makes the constructor throw, so the caller never gets a half-built pair.
  ReportTarget(const std::string &target, simhost::MovesDetail detail)
      : output(target), writer(output, detail) {}
  // The writer goes first because it may still have text to put into the output; the output is
  // completed after that. Call it once, after the writer's endRun.
  void finish() {
    writer.finish();
    output.finish();
  }
  // Must stay declared before writer: members are initialised in this order and the writer's
  // constructor is given this output. Destruction runs the other way round, so the writer goes
  // while its output still exists.
  simhost::ReportOutput output;
  simhost::ReportWriter writer;
};

// The records of a scenario's activations that make one (reloads do not).
std::size_t recordCount(const simhost::Scenario &scenario) {
  // Tells the drawing how many activations to expect. Three activations of which one is a reload
  // give 2.
  std::size_t count = 0;
  for (const simhost::Activation &activation : scenario.activations)
    if (!activation.reload) ++count;
  return count;
}

// What the run subcommand reads from the command line. CLI11 fills these fields through
// references, and the initial values are what applies when an option is absent.
struct RunOptions {
  std::string command;
  std::filesystem::path foreground;
  std::optional<std::filesystem::path> background;
  std::string select = "all";
  // Left empty when --arg was not given, so that no argument and an argument with empty text can
  // be told apart.
  std::optional<std::string> argument;
  unsigned build = simhost::kDefaultBuild;
  std::optional<std::string> dialog;
  std::optional<std::filesystem::path> output;
  // Empty means no report, - means standard output, and anything else is a file path.
  std::string report;
  std::optional<std::filesystem::path> plot;
  // Counts from 1; the range check in main refuses 0. No value means no allocation is made to
  // fail.
  std::optional<std::uint64_t> failAllocation;
  simhost::MovesDetail reportMoves = simhost::MovesDetail::kAll;
};

// --fail-allocation: the module's allocation call of that number fails in
// every activation, on every variant's host, whatever the file says.
void failAllocationEverywhere(simhost::Scenario &scenario,
                              std::optional<std::uint64_t> call) {
  // Without the option the scenario keeps whatever its file says, including different settings per
  // variant.
  if (!call) return;
  // Both the common host and each variant's host are set, since a variant is run with a host of
  // its own and would otherwise keep its own setting.
  scenario.host.failAllocation = call;
  for (simhost::Variant &variant : scenario.variants)
    variant.host.failAllocation = call;
}

// Builds a scenario with a single activation in memory and plays it through the same engine as a
// scenario file. Names, inputs and targets are checked first, the report is opened before the run,
// and the mesh and the picture are written after it. Returns the run's exit code; bad input leaves
// as an exception that main reports.
int runCommand(const RunOptions &options, const std::filesystem::path &module,
               const std::string &commandLine) {
  if (options.plot) simhost::checkPlotName(*options.plot);
  // Each path travels with the option it came from, so that a clash between an output and an input
  // can be named in the user's own terms.
  std::vector<simhost::NamedFile> inputs = {{"--fg", options.foreground}};
  if (options.background) inputs.push_back({"--bg", *options.background});
  inputs.push_back({"--module", module});
  std::vector<simhost::NamedFile> outputs;
  if (options.output) outputs.push_back({"-o", *options.output});
  // Standard output is not a file, so it takes no part in the clash check.
  if (!options.report.empty() && options.report != "-")
    outputs.push_back({"--report", options.report});
  if (options.plot) outputs.push_back({"--plot", *options.plot});
  // Has to come before any target is opened: an output that names an input must be refused while
  // that input is still untouched.
  simhost::checkOutputFiles(outputs, inputs);
  simhost::Scenario scenario;
  // The file name without folder or extension: meshes/head.obj gives head.
  scenario.name = options.foreground.stem().string();
  scenario.host.build = options.build;
  // Tells the host whether there is a background layer at all, which is different from having one
  // with no points.
  scenario.host.backgroundLayer = options.background.has_value();
  scenario.host.failAllocation = options.failAllocation;
  simhost::ObjFile foreground = simhost::ObjFile::read(options.foreground);
  std::vector<unsigned char> selected;
  try {
    // The positions are passed along because terms such as x>0 or a sphere depend on them. A
    // relative @FILE is looked up from the current folder.
    selected = simhost::parseSelection(options.select, foreground.positions(),
                                       std::filesystem::current_path());
  } catch (const simhost::InputError &error) {
    // The parser does not know which option its text came from, so the name is put in front here.
    throw simhost::InputError(std::string("--select: ") + error.what());
  }
  scenario.scene.foreground.addLayer(foreground.positions(), selected, {}, 1);
  if (options.background) {
    simhost::ObjFile background = simhost::ObjFile::read(*options.background);
    const std::size_t count = background.positions().size();
    // Gives one mark per background point, all set to 1, so a mesh of three points gets 1, 1, 1.
    // There is no option to select among background points.
    scenario.scene.background.addLayer(
        background.positions(), std::vector<unsigned char>(count, 1), {}, 2);
  }
  scenario.scene.indexIdentifiers(
      [](simhost::SetKind, std::size_t) { return std::string(); });
  simhost::Activation activation;
  activation.command = options.command;
  activation.argument = options.argument;
  if (options.dialog) {
    // Catches every standard exception, not just InputError, so that any failure to read the
    // script is reported as a mistake in --dialog.
    try {
      activation.dialog = simhost::parseDialogScript(*options.dialog);
    } catch (const std::exception &error) {
      throw simhost::InputError(std::string("--dialog: ") + error.what());
    }
    // The script is kept as typed next to its parsed form.
    activation.dialogText = *options.dialog;
  }
  scenario.activations.push_back(std::move(activation));
  // A person at a terminal and no script: the person drives the dialog.
  std::unique_ptr<simhost::DialogDriver> live;
  // A script always wins over the person. The driver is held in this function's scope because the
  // host only gets a raw pointer to it, which has to stay valid until the run is over.
  if (!options.dialog && simhost::standardStreamsAreTerminals()) {
    live = simhost::makeTerminalDialogs();
    // No driver is not an error: the run goes on after this note, and the dialog is confirmed as
    // shown.
    if (!live)
      std::fprintf(stderr,
                   "note: live dialogs need a POSIX terminal; here pass "
                   "--dialog to drive a dialog (without it the dialog is "
                   "confirmed as shown)\n");
    scenario.host.liveDialogs = live.get();
  }

  // The mesh's temporary file is made and dropped now, the report's kept:
  // a folder that is missing or not writable, or a name too long, stops
  // the run before it starts.
  if (options.output) simhost::os::ReplacingFile probe(*options.output);
  // Declared outside the condition so that it lives through the run and can be finished after it.
  // The target is opened here, which makes a bad path fail before the module has run.
  std::optional<ReportTarget> report;
  if (!options.report.empty()) {
    report.emplace(options.report, options.reportMoves);
    report->writer.beginRun();
  }
  std::optional<simhost::PlotDrawing> drawing;
  if (options.plot) {
    // The drawing takes the scene as it is before the run, and the activations are added to it by
    // the observer. The empty name and the 1 stand for an unnamed run with a single activation.
    drawing.emplace(scenario.scene, commandLine);
    drawing->startRun("", 1);
  }
  std::FILE *stream = summaryStream(options.report);
  // The check is null because expectations come from scenario files, and a single command has
  // none.
  LiveRun observer(stream, simhost::SummarySource::kCommandLine,
                   report ? &report->writer : nullptr, nullptr,
                   drawing ? &*drawing : nullptr);
  simhost::RunRecords run;
  try {
    run =
        simhost::runScenarioRecords(scenario, scenario.host, module, observer);
  } catch (const simhost::InputError &error) {
    // The one activation's command is the only key a run can get wrong.
    std::string text = error.what();
    // The run reports errors by scenario key, but the user of this command wrote no scenario. The
    // key is removed only when the text starts with it, so "activations[0].command: X" becomes "X"
    // and other messages pass unchanged. A text shorter than the key does not match, so substr
    // stays within range.
    const std::string key = "activations[0].command: ";
    if (text.compare(0, key.size(), key) == 0) text = text.substr(key.size());
    throw simhost::InputError(text);
  }
  if (report) {
    // The final scene and the exit code are known only now. endRun has to precede finish, which
    // completes the file.
    report->writer.endRun(run.finalScene, run.exitCode);
    report->finish();
  }
  print(stream, simhost::exitSummaryText(run.exitCode));
  if (options.output) {
    // Written whatever the exit code is, so an activation that did not keep its edits still gives
    // a mesh. The foreground has just the one layer added above, so the final positions match the
    // v lines of the file that was read.
    foreground.write(*options.output, run.finalScene.foreground.positions);
    std::fprintf(stream, "wrote %s\n", options.output->string().c_str());
  }
  if (drawing) {
    simhost::writePlot(*options.plot, drawing->svg());
    std::fprintf(stream, "wrote %s\n", options.plot->string().c_str());
  }
  return run.exitCode;
}

// Used for scenarios with variants, where the records are still held after the runs and can be
// drawn in one go. A scenario without variants draws as it runs instead.
void writeScenarioPlot(const std::filesystem::path &plot,
                       const simhost::Scenario &scenario,
                       const std::vector<simhost::PlotRun> &runs,
                       const std::string &commandLine,
                       const std::string &reportTo) {
  // Not an error of the scenario file: its name does not go before this.
  try {
    simhost::writePlot(plot,
                       simhost::plotSvg(scenario.scene, runs, commandLine));
  } catch (const simhost::InputError &error) {
    // Changing the type is what matters here: runScenarioFile puts the file name before each
    // InputError, while a runtime_error passes that handler and reaches main as it is.
    throw std::runtime_error(error.what());
  }
  std::fprintf(reportTo == "-" ? stderr : stdout, "wrote %s\n",
               plot.string().c_str());
}

// Writes the layers' final points where planned, saying so where the
// summary goes.
void writeLayers(const std::vector<simhost::LayerFile> &files,
                 const simhost::Scenario &scenario,
                 const simhost::Scene &finalScene,
                 const std::string &reportTo) {
  // All the files are written before the first line is printed, so a failure here leaves no
  // message claiming a file was written.
  simhost::writeLayerFiles(files, scenario, finalScene);
  std::FILE *stream = reportTo == "-" ? stderr : stdout;
  for (const simhost::LayerFile &layer : files)
    std::fprintf(stream, "wrote %s\n", layer.target.string().c_str());
}

// The worst of the variants' exit codes: a violation beats an edit not
// kept, which beats all kept.
int worstExitCode(const std::vector<simhost::VariantRecords> &runs) {
  // The starting value is also the answer for an empty list.
  int worst = simhost::kExitKept;
  for (const simhost::VariantRecords &run : runs) {
    // The order of the runs does not matter. With not kept, violation, kept, the result goes to
    // not kept, then to violation, and stays there, since the second test refuses to step down
    // from a violation.
    if (run.records.exitCode == simhost::kExitViolation)
      worst = simhost::kExitViolation;
    else if (run.records.exitCode == simhost::kExitNotKept &&
             worst != simhost::kExitViolation)
      worst = simhost::kExitNotKept;
  }
  return worst;
}

// Plays a scenario file in one of two ways. Without variants, each activation is reported, checked
// and drawn as it ends; with variants, all runs finish first and their records are then used
// together. Both check the targets and plan the layer files before running. The result is the
// run's exit code, or 4 when --check is given and an expectation failed.
int runScenarioFile(const std::filesystem::path &file,
                    const std::string &reportTo,
                    simhost::MovesDetail reportMoves, bool check,
                    std::optional<std::uint64_t> failAllocation,
                    const std::filesystem::path &module,
                    const std::optional<std::filesystem::path> &plot,
                    const std::string &commandLine,
                    const std::optional<std::filesystem::path> &output,
                    simhost::Scenario *loaded = nullptr) {
  if (plot) simhost::checkPlotName(*plot);
  // A scenario read already (for the isolated run's trail) is the one
  // played: the trail names its variants by address.
  std::optional<simhost::Scenario> own;
  // Held in this function so that the reference below has something to refer to until the end.
  if (!loaded) own = simhost::loadScenarioFile(file);
  // A reference and not a copy: a copy would have variants at other addresses than those the
  // progress trail was given.
  simhost::Scenario &scenario = loaded ? *loaded : *own;
  // Comes before the run and changes the scenario itself, so a scenario passed in by the caller is
  // changed too.
  failAllocationEverywhere(scenario, failAllocation);
  std::vector<simhost::NamedFile> inputs = {{"the scenario", file}};
  // Goes over pointers to the two lists, so neither is copied.
  for (const auto *sources :
       {&scenario.foregroundSources, &scenario.backgroundSources})
    for (const simhost::LayerSource &source : *sources)
      if (!source.obj.empty()) inputs.push_back({"the scenario", source.obj});
  inputs.push_back({"--module", module});
  std::vector<simhost::NamedFile> outputs;
  if (!reportTo.empty() && reportTo != "-")
    outputs.push_back({"--report", reportTo});
  if (plot) outputs.push_back({"--plot", *plot});
  simhost::checkOutputFiles(outputs, inputs);
  // Planned before anything runs, so that a clash or an input in the way
  // is bad input that writes nothing. Each variant has its own scene, so
  // its own folder.
  std::vector<std::vector<simhost::LayerFile>> layerFiles;
  // Holds one plan for a scenario without variants, or one per variant in the scenario's order. It
  // stays empty without an output folder, so it may be indexed only when output is set.
  if (output) {
    if (scenario.variants.empty()) {
      layerFiles.push_back(simhost::planLayerFiles(scenario, *output));
    } else {
      for (std::size_t i = 0; i < scenario.variants.size(); ++i)
        layerFiles.push_back(simhost::planLayerFiles(
            scenario, *output / ("variant-" + std::to_string(i))));
    }
  }
  std::optional<ReportTarget> report;
  if (!reportTo.empty()) report.emplace(reportTo, reportMoves);
  // Null without a report, which is also how the observer learns that there is none.
  simhost::ReportWriter *writer = report ? &report->writer : nullptr;
  // Built after the allocation override, so that it refers to the scenario as it will be played.
  simhost::ExpectationCheck expectations(scenario);
  std::FILE *stream = summaryStream(reportTo);
  int exitCode = simhost::kExitKept;
  // An InputError raised in here is taken to be about the scenario and gets its file name in
  // front. What is not about the file has to leave as another type.
  try {
    if (scenario.variants.empty()) {
      std::optional<simhost::PlotDrawing> drawing;
      if (plot) {
        drawing.emplace(scenario.scene, commandLine);
        // Reloads are left out of the count, as they produce no record and so add nothing to the
        // picture.
        drawing->startRun("", recordCount(scenario));
      }
      // No index, because this run belongs to no variant. It must precede the run, during which
      // the observer already passes activations to the check.
      expectations.beginRun(std::nullopt);
      if (writer) writer->beginRun();
      LiveRun observer(stream, simhost::SummarySource::kScenario, writer,
                       &expectations, drawing ? &*drawing : nullptr);
      simhost::RunRecords run = simhost::runScenarioRecords(
          scenario, scenario.host, module, observer);
      expectations.endRun(run.finalScene, run.exitCode);
      if (report) {
        writer->endRun(run.finalScene, run.exitCode);
        report->finish();
      }
      print(stream, simhost::exitSummaryText(run.exitCode));
      exitCode = run.exitCode;
      if (drawing) {
        try {
          simhost::writePlot(*plot, drawing->svg());
        } catch (const simhost::InputError &error) {
          // Not an error of the scenario file: its name does not go first.
          throw std::runtime_error(error.what());
        }
        std::fprintf(stream, "wrote %s\n", plot->string().c_str());
      }
      if (output)
        writeLayers(layerFiles[0], scenario, run.finalScene, reportTo);
    } else {
      // Runs all the variants and keeps their full records, unlike the branch above, because the
      // report, the summaries and the picture below each need them.
      std::vector<simhost::VariantRecords> runs =
          simhost::runScenarioVariants(scenario, module);
      // Worked out before the report is written, since the report includes the combined code.
      exitCode = worstExitCode(runs);
      // Here the check gets whole finished runs, each with the variant's index, in place of the
      // begin, activation and end calls of the other branch.
      for (std::size_t v = 0; v < runs.size(); ++v)
        expectations.run(v, runs[v].records);
      if (report) {
        simhost::writeVariantRuns(*writer, runs, exitCode);
        report->finish();
      }
      std::vector<simhost::PlotRun> plotRuns;
      for (const simhost::VariantRecords &run : runs) {
        std::fprintf(stream, "variant \"%s\":\n", run.variant->name.c_str());
        print(stream, simhost::summaryText(run.records));
        // Stores the address of the record, so runs must not grow or be moved from until the plot
        // has been written.
        plotRuns.push_back({run.variant->name, &run.records});
      }
      if (plot)
        writeScenarioPlot(*plot, scenario, plotRuns, commandLine, reportTo);
      // The test of output in the condition keeps the loop from starting when no folder was given,
      // as layerFiles is then empty. Run i goes with plan i, both following the order of the
      // variants.
      for (std::size_t i = 0; output && i < runs.size(); ++i)
        writeLayers(layerFiles[i], scenario, runs[i].records.finalScene,
                    reportTo);
    }
  } catch (const simhost::InputError &error) {
    throw simhost::InputError(file.string() + ": " + error.what());
  }
  // Printed with or without --check, and on stderr, so a report on stdout stays valid JSON.
  for (const std::string &text : expectations.unmet())
    std::fprintf(stderr, "expectation not met: %s\n", text.c_str());
  // This 4 takes the place of the run's own code, even when that code says the module broke the
  // contract.
  if (check && !expectations.unmet().empty()) return 4;
  return exitCode;
}

// After a parse error: the subcommand or option the person probably meant.
// The words are looked up where they were typed: a subcommand among the
// subcommands, an option among the options of the subcommand before it.
void suggestFix(CLI::App &app, int argc, char **argv) {
  // Walks the typed words in order and stops at the first one it does not recognise, so at most
  // one suggestion is printed. It only prints; main chooses the exit code.
  std::vector<std::string> subcommands;
  // The empty filter asks for all defined subcommands; without an argument CLI11 would give only
  // those that were parsed. Aliases are added so that a slip in list is corrected as well.
  for (const CLI::App *sub : app.get_subcommands({})) {
    subcommands.push_back(sub->get_name());
    for (const std::string &alias : sub->get_aliases())
      subcommands.push_back(alias);
  }
  // CLI11 keeps long names without their dashes, so these are put back to compare with what was
  // typed. Short names are left out.
  auto optionNames = [](const CLI::App &scope) {
    std::vector<std::string> names;
    for (const CLI::Option *option : scope.get_options()) {
      for (const std::string &name : option->get_lnames())
        names.push_back("--" + name);
    }
    return names;
  };
  // Starts at the program's own options and moves to the subcommand once one is recognised, which
  // gives each option word the options valid at its place.
  const CLI::App *scope = &app;
  bool sawSubcommand = false;
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    if (word.rfind("--", 0) == 0) {
      // Cuts off a value given with an equals sign: --reprot=out.json is looked up as --reprot.
      // Without such a sign find gives npos and the word stays whole.
      word = word.substr(0, word.find('='));
      std::vector<std::string> names = optionNames(*scope);
      // The program's own options, such as --module, are offered after a subcommand too. The test
      // avoids listing them twice when no subcommand has been seen.
      if (scope != &app)
        for (const std::string &name : optionNames(app)) names.push_back(name);
      if (std::find(names.begin(), names.end(), word) != names.end()) {
        // An option's value is not a word to correct.
        const CLI::Option *option = scope->get_option_no_throw(word);
        if (option == nullptr) option = app.get_option_no_throw(word);
        // Steps over the value when it is a separate word. In --fg mesh.obj the mesh is skipped;
        // --fg=mesh.obj already holds its value, and a flag such as --verbose has size 0 and takes
        // none.
        if (option != nullptr && option->get_type_size() != 0 &&
            std::string(argv[i]).find('=') == std::string::npos)
          ++i;
        continue;
      }
      const std::string near = simhost::nearestWord(word, names);
      if (!near.empty())
        std::fprintf(stderr, "did you mean \"%s\"?\n", near.c_str());
      return;
    }
    if (word.rfind("-", 0) == 0) continue;
    // Only the first plain word can be the subcommand. Later ones are its operands, such as a
    // command or file name, and are not compared with the subcommands.
    if (sawSubcommand) continue;
    sawSubcommand = true;
    const CLI::App *sub = nullptr;
    // check_name also accepts aliases, so list leads to the commands subcommand and its options.
    for (CLI::App *candidate : app.get_subcommands({}))
      if (candidate->check_name(word)) sub = candidate;
    if (sub != nullptr) {
      scope = sub;
      continue;
    }
    const std::string near = simhost::nearestWord(word, subcommands);
    if (!near.empty())
      std::fprintf(stderr, "did you mean \"%s\"?\n", near.c_str());
    return;
  }
}

}  // namespace

// Declares the command line, parses it, and passes control to the function for the subcommand. The
// variables bound to options below are filled by reference during app.parse, so they must live
// until then and hold only their defaults before it.
int main(int argc, char **argv) {
#if defined(_WIN32)
  // `--report -` must be the same bytes as on every other system: no
  // carriage return before each line feed.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  CLI::App app{
      "quorline-host: a simulated Modeler host. It loads a plug-in module "
      "through its descriptor, gives it points, messages and dialogs, "
      "records every call it makes and checks the host contract."};
  app.footer(kExitCodes);
  // The options are the ones documented, on every system: a path such as
  // /tmp/mesh.obj is a path on Windows too, not a "/name" option. Set
  // before the subcommands, which inherit it.
  app.allow_windows_style_options(false);
  // Exactly one subcommand: none or two is a parse error. The dispatch after parsing relies on
  // this.
  app.require_subcommand(1);
  app.set_version_flag("--version", "quorline-host " QL_VERSION);
  // Stays empty when the option is absent and is given its default after parsing.
  std::filesystem::path module;
  app.add_option("--module", module,
                 "The module file to load (default: Quorline.p beside this "
                 "program)");

  bool verbose = false;
  CLI::App *list = app.add_subcommand(
      "commands",
      "Show the module's commands, one line each saying what it does");
  list->alias("list");
  list->add_flag("--verbose", verbose,
                 "Show the module's descriptor and its servers instead, in "
                 "the descriptor's own words");

  std::string dialogCommand;
  unsigned dialogBuild = simhost::kDefaultBuild;
  CLI::App *dialogApp = app.add_subcommand(
      "dialog",
      "Show a command's dialog as it opens: its controls, their "
      "labels, values and keys");
  dialogApp->add_option("command", dialogCommand, "The command, e.g. Quorline")
      ->required();
  // The transform runs before the range check, so the check and the conversion see the number
  // without leading zeros.
  dialogApp
      ->add_option("--build", dialogBuild,
                   "The host build number (default 2800); it decides how "
                   "the labels are read")
      ->transform(decimalNumber())
      ->check(CLI::Range(0u, simhost::kMaxBuild));

  RunOptions run;
  CLI::App *runApp = app.add_subcommand(
      "run", "Run one command on an OBJ mesh (its v lines are the points)");
  runApp
      ->add_option("command", run.command,
                   "The server to run, e.g. Point_XSymmetrize")
      ->required();
  runApp->add_option("--fg", run.foreground, "The foreground mesh (OBJ)")
      ->required();
  runApp->add_option("--bg", run.background,
                     "A background mesh (OBJ); without it the scene has no "
                     "background layer");
  runApp
      ->add_option("--select", run.select,
                   "Selected foreground points (default: all): all, none, "
                   "indices and ranges like 0-9,12, @FILE (one index or "
                   "range per line, # comments), an axis compared with a "
                   "number like 'x>0' or 'y<=-1.5' (< <= > >= =), "
                   "box:x0,y0,z0,x1,y1,z1 or sphere:cx,cy,cz,r (faces "
                   "included); join terms with ' and ' to select the points "
                   "all of them select, e.g. 'x>0 and sphere:0,0,0,2'. NaN "
                   "is in no region")
      ->type_name("SELECTION");
  runApp->add_option("--arg", run.argument,
                     "The command's argument text (EseBGConform: the search "
                     "radius)");
  runApp
      ->add_option("--build", run.build,
                   "The host build number the module sees (default 2800)")
      ->transform(decimalNumber())
      ->check(CLI::Range(0u, simhost::kMaxBuild));
  runApp->add_option("--dialog", run.dialog,
                     "What the person does in the command's dialog, e.g. "
                     "\"key=7,key=q,key=a,ok\" (default: at a terminal, "
                     "the dialog is shown there and driven by your keys; "
                     "elsewhere it is confirmed as shown)");
  runApp->add_option("-o,--output", run.output,
                     "Write the foreground mesh with the final positions "
                     "here; only the moved v lines change");
  runApp->add_option("--report", run.report,
                     "Write the JSON report to this file, or - for standard "
                     "output");
  // The transformer turns the word into its enum value and refuses words not in the map. The type
  // name is set by hand to keep the help short.
  runApp->add_option("--report-moves", run.reportMoves, kMovesDetailHelp)
      ->transform(CLI::CheckedTransformer(kMovesDetails))
      ->type_name("none|summary|all");
  // The lower bound of 1 refuses 0, as the first call is number 1. A number too large for 64 bits
  // fails the range check too.
  runApp
      ->add_option("--fail-allocation", run.failAllocation,
                   "Make the module's K-th allocation call (malloc, calloc, "
                   "realloc, aligned or operator new; 1 the first) fail, as "
                   "when memory runs out; the report's allocations say how "
                   "many calls it made")
      ->transform(decimalNumber())
      ->check(CLI::Range(std::uint64_t{1}, UINT64_MAX))
      ->type_name("K");
  runApp
      ->add_option("--plot", run.plot,
                   "Draw the activation as an SVG picture here: top, front "
                   "and side views, each moved point's line from its old "
                   "to its new place, and what happened")
      ->type_name("FILE.svg");

  // One pair of variables serves both subcommands, which is sound because only one of them can be
  // given at a time.
  bool isolate = false;
  std::filesystem::path progressFile;
  // `run` and `scenario` isolate alike; --progress is the child's own.
  auto addIsolation = [&isolate, &progressFile](CLI::App *sub) {
    sub->add_flag("--isolate", isolate,
                  "Run the activations in a child process: a module that "
                  "crashes gives a report with a crashed activation and "
                  "exit 3, not a dead host");
    // The empty group keeps the option out of the help while it is still parsed.
    sub->add_option("--progress", progressFile)->group("");
  };
  addIsolation(runApp);

  std::filesystem::path scenarioFile;
  std::string scenarioReport;
  bool check = false;
  CLI::App *scenarioApp = app.add_subcommand(
      "scenario", "Play a scenario file (JSON): host, scene, activations");
  scenarioApp->add_option("file", scenarioFile, "The scenario file")
      ->required();
  scenarioApp->add_option("--report", scenarioReport,
                          "Write the JSON report to this file, or - for "
                          "standard output");
  simhost::MovesDetail scenarioMoves = simhost::MovesDetail::kAll;
  scenarioApp->add_option("--report-moves", scenarioMoves, kMovesDetailHelp)
      ->transform(CLI::CheckedTransformer(kMovesDetails))
      ->type_name("none|summary|all");
  std::optional<std::filesystem::path> scenarioPlot;
  scenarioApp
      ->add_option("--plot", scenarioPlot,
                   "Draw every activation as an SVG picture here, one "
                   "section under the other (variants one after "
                   "another)")
      ->type_name("FILE.svg");
  std::optional<std::filesystem::path> scenarioOutput;
  scenarioApp
      ->add_option(
          "-o,--output", scenarioOutput,
          "Write each layer's final points as OBJ into this folder: a layer "
          "read from an OBJ file under that file's name (only its moved v "
          "lines change), inline points as fg.obj and bg.obj (fg-N.obj, "
          "bg-N.obj for a list of layers); one folder variant-N per variant. "
          "An input file is never overwritten")
      ->type_name("DIR");
  scenarioApp->add_flag("--check", check,
                        "Exit with 4 when the scenario's expectations are "
                        "not met (they are always printed)");
  std::optional<std::uint64_t> scenarioFailAllocation;
  scenarioApp
      ->add_option("--fail-allocation", scenarioFailAllocation,
                   "Make the module's K-th allocation call fail in every "
                   "activation; overrides host.failAllocation of the file "
                   "and of each variant")
      ->transform(decimalNumber())
      ->check(CLI::Range(std::uint64_t{1}, UINT64_MAX))
      ->type_name("K");
  addIsolation(scenarioApp);

  simhost::validate::Options validateOptions;
  CLI::App *validateApp = app.add_subcommand(
      "validate",
      "Run every hostile case against every server of the module, each "
      "case in a child process with a time limit; one line per case, then "
      "the totals (crashed cases count as failed)");
  validateApp->add_option("--seed", validateOptions.seed,
                          "The seed of the randomised cases (default: a new "
                          "one, printed first; give it to replay a run)");
  validateApp
      ->add_option("--cases", validateOptions.cases,
                   "Only the cases whose names match one of these "
                   "comma-separated globs, e.g. \"ledger.*,scan.Quorline.*\"")
      ->type_name("PATTERN");
  validateApp->add_option("--report", validateOptions.report,
                          "Write a JSON of every case to this file, or - for "
                          "standard output (the lines then go to standard "
                          "error)");
  validateApp
      ->add_option("-j,--jobs", validateOptions.jobs,
                   "Cases run at once (default: the number of cores, at "
                   "most 8)")
      ->check(CLI::Range(1u, 256u));
  validateApp
      ->add_option("--timeout", validateOptions.timeoutSeconds,
                   "Seconds a case may take before it is killed and failed "
                   "as a hang (default 120)")
      ->check(CLI::Range(0.1, 86400.0));
  validateApp->add_flag("--quick", validateOptions.quick,
                        "Repeat each command 100 times instead of 1,000 (for "
                        "slow builds: sanitizers, wine)");

  std::string caseName;
  simhost::validate::CaseSettings caseSettings;
  std::filesystem::path caseResult;
  // Also kept out of the help by its empty group. It runs a single named case in this process and
  // writes the outcome to the path in --result.
  CLI::App *caseApp = app.add_subcommand("validate-case", "");
  caseApp->group("");
  caseApp->add_option("name", caseName)->required();
  caseApp->add_option("--seed", caseSettings.seed);
  caseApp->add_option("--repetitions", caseSettings.repetitions);
  caseApp->add_option("--result", caseResult)->required();

  try {
    // Help and version requests arrive as exceptions derived from ParseError, so their handlers
    // must stand before that one. Otherwise asking for help would print a suggestion and end with
    // 2.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp &help) {
    return app.exit(help);
  } catch (const CLI::CallForAllHelp &help) {
    return app.exit(help);
  } catch (const CLI::CallForVersion &version) {
    return app.exit(version);
  } catch (const CLI::ParseError &error) {
    // Prints the parser's message. Its return value, CLI11's own error code, is dropped in favour
    // of the documented 2.
    app.exit(error);
    suggestFix(app, argc, argv);
    return kExitBadInput;
  }
  // Must wait until after parsing, when it is known whether --module was given.
  if (module.empty()) module = defaultModule();
  const std::string commandLine =
      simhost::plotCommandLine(std::vector<std::string>(argv, argv + argc));

  try {
    // A subcommand converts to true when it was given on the command line. The branches below use
    // the same test.
    if (*list) return verbose ? listServers(module) : listCommands(module);
    if (*dialogApp) {
      std::string text;
      try {
        text = simhost::describeDialog(module, dialogCommand, dialogBuild);
      } catch (const simhost::InputError &error) {
        std::string message = error.what();
        // The dialog is looked up through a scenario-style activation, so an unknown command is
        // reported under that key. It is removed for the same reason as in runCommand.
        const std::string key = "activations[0].command: ";
        if (message.rfind(key, 0) == 0) message = message.substr(key.size());
        throw simhost::InputError(message);
      }
      std::fwrite(text.data(), 1, text.size(), stdout);
      return 0;
    }
    // Tested before the ordinary branch, so that this process does not load the module itself and
    // a crash hits the child alone.
    if ((*runApp || *scenarioApp) && isolate) {
      std::vector<std::string> arguments;
      // Leaves out the program name and --isolate. If the flag were passed on, the child would
      // start a child of its own, and so on without end.
      for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) != "--isolate") arguments.push_back(argv[i]);
      return simhost::runIsolated(arguments,
                                  *runApp ? run.report : scenarioReport);
    }
    if (*runApp || *scenarioApp) {
      std::optional<simhost::Scenario> scenario;
      if (!progressFile.empty()) {
        // Read here and not in runScenarioFile, because the trail must refer to the very object
        // that is played. For run the scenario is built later, so the trail gets null.
        if (*scenarioApp) scenario = simhost::loadScenarioFile(scenarioFile);
        simhost::recordProgress(progressFile, scenario ? &*scenario : nullptr);
      }
      const int code =
          *runApp ? runCommand(run, module, commandLine)
                  : runScenarioFile(scenarioFile, scenarioReport, scenarioMoves,
                                    check, scenarioFailAllocation, module,
                                    scenarioPlot, commandLine, scenarioOutput,
                                    scenario ? &*scenario : nullptr);
      // Reached only when the run returned a code. After a crash or an exception no end is
      // recorded.
      if (!progressFile.empty()) simhost::recordProgressEnd(progressFile, code);
      return code;
    }
    if (*validateApp) {
      validateOptions.module = module;
      // Asks whether the option was typed, not what it holds, so a given seed counts even when it
      // equals the initial value.
      validateOptions.seedGiven = validateApp->count("--seed") > 0;
      return simhost::validate::runValidation(validateOptions);
    }
    if (*caseApp) {
      caseSettings.module = module;
      return simhost::validate::runCaseProcess(caseName, caseSettings,
                                               caseResult);
    }
  } catch (const simhost::InputError &error) {
    // The three handlers act alike: the message goes to stderr and the exit code is 2, so problems
    // with the input, the module or the system all look the same to a calling script.
    std::fprintf(stderr, "error: %s\n", error.what());
    return kExitBadInput;
  } catch (const simhost::ModuleError &error) {
    std::fprintf(stderr, "error: %s\n", error.what());
    return kExitBadInput;
  } catch (const std::exception &error) {
    // Catches the remaining standard exceptions, among them the runtime_error raised when a
    // scenario's picture cannot be written.
    std::fprintf(stderr, "error: %s\n", error.what());
    return kExitBadInput;
  }
  // Each subcommand's branch has returned by now and the parser insists on one, so this only gives
  // the function a defined result on the path the compiler still sees.
  return kExitBadInput;
}
