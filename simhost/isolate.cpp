/*
 * Runs the activations in a child copy of the program and turns what the child leaves behind into
 * an exit code and, if need be, a report. The child's side installs an observer that appends a
 * JSON line per event to a progress file. The parent's side starts the child, waits for it, and
 * reads the lines back into one trail per run of equal variant names. It then either passes the
 * child's exit code on or reports a violation. Both sides must agree on the keys of those lines.
 */
#include "simhost/isolate.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "simhost/child_process.h"
#include "simhost/os.h"
#include "simhost/report.h"
#include "simhost/report_fields.h"
#include "simhost/run.h"

namespace simhost {

namespace {

void appendLine(const std::filesystem::path &file, const nlohmann::json &line) {
  // One write per line, flushed at once: the next call into the module may
  // be its last.
  std::ofstream out(file, std::ios::binary | std::ios::app);
  // The parent splits the file at newlines, so a record has to stay on one line.
  out << reportText(line, -1) << "\n";
  out.flush();
}

// The name of the variant whose host settings these are, or "".
std::string variantName(const Scenario *scenario, const HostSettings &host) {
  if (!scenario) return {};
  // Matched by address, not by value: `host` must be the very object inside the scenario's
  // variants. A copy with equal settings would give "".
  for (const Variant &variant : scenario->variants)
    if (&variant.host == &host) return variant.name;
  return {};
}

}  // namespace

void recordProgress(const std::filesystem::path &progressFile,
                    const Scenario *scenario) {
  ActivationObserver observer;
  // The path is copied into the callback but the scenario is held as a bare pointer, so the
  // scenario must outlive the observer.
  observer.starting = [progressFile, scenario](const HostSettings &host,
                                               std::size_t index,
                                               const Activation &activation) {
    nlohmann::json line = {{"starting", index},
                           {"command", activation.command},
                           {"variant", variantName(scenario, host)}};
    line["argument"] = activation.argument
                           ? nlohmann::json(*activation.argument)
                           : nlohmann::json(nullptr);
    appendLine(progressFile, line);
  };
  observer.finished = [progressFile](const ActivationRecord &record) {
    appendLine(progressFile, {{"finished", activationJson(record)}});
  };
  setActivationObserver(std::move(observer));
}

void recordProgressEnd(const std::filesystem::path &progressFile,
                       int exitCode) {
  // The parent takes this line as the sign that the run came to its own end, so it belongs after
  // the last activation.
  appendLine(progressFile, {{"exitCode", exitCode}});
}

int runIsolated(const std::vector<std::string> &arguments,
                const std::string &reportTo) {
  const os::PrivateFolder folder;
  const std::filesystem::path progress = folder.path() / "progress.jsonl";
  std::error_code ignored;
  std::vector<std::string> childArguments = arguments;
  childArguments.push_back("--progress");
  childArguments.push_back(progress.string());
  // Empties this process's buffers before the child runs, so that text printed earlier is not held
  // back until after the child is done.
  std::fflush(stdout);
  std::fflush(stderr);
  // No time limit: a person waits for their own run, and can stop it.
  const os::ChildEnding ending =
      os::runChild(os::programFile(), childArguments, {}, 1.0e12);

  // The trail: variants in the order met, each with its finished records
  // and the activation that was running last.
  struct Trail {
    std::string variant;
    nlohmann::json activations = nlohmann::json::array();
    nlohmann::json running;  // null once finished
  };
  std::vector<Trail> trails;
  // Set by an exitCode line alone. A process can also exit normally from inside a module call, and
  // then this stays empty although the child did exit.
  std::optional<int> ownExit;
  {
    std::ifstream in(progress, std::ios::binary);
    std::string text;
    while (std::getline(in, text)) {
      // With exceptions off, unreadable text gives a discarded value, which is not an object and
      // is skipped below.
      nlohmann::json line = nlohmann::json::parse(text, nullptr, false);
      if (!line.is_object()) continue;  // a line cut short by the crash
      if (line.contains("exitCode") &&
          line.at("exitCode").is_number_integer()) {
        ownExit = line.at("exitCode").get<int>();
      } else if (line.contains("starting")) {
        const std::string variant = textField(line, "variant");
        // A new trail begins when the name differs from the last one: starts in A, A, B give two
        // trails, the first with both A activations. A run without variants carries "" throughout
        // and gets a single trail.
        if (trails.empty() || trails.back().variant != variant)
          trails.push_back(Trail{variant, nlohmann::json::array(), nullptr});
        // The whole line is kept, since the crash record needs its command, argument and index.
        trails.back().running = line;
      } else if (line.contains("finished") && !trails.empty()) {
        trails.back().activations.push_back(line.at("finished"));
        trails.back().running = nullptr;
      }
    }
  }
  // The block above has closed the stream by now; Windows can refuse to delete a file that is
  // still open. A failed delete is ignored, not thrown.
  std::filesystem::remove(progress, ignored);

  using Kind = os::ChildEnding::Kind;
  // An exit code is passed on as it is when the child wrote its last line. An exit without that
  // line, after an activation has started, falls through and counts as a crash.
  if (ending.kind == Kind::kExited && ownExit) return ending.exitCode;
  if (ending.kind == Kind::kExited && trails.empty())
    return ending.exitCode;  // stopped before any activation: its own error
  // Here `crash` holds the reason the child could not be started. No module code has run, so this
  // is an input error and not a violation.
  if (ending.kind == Kind::kNotStarted) {
    std::fprintf(stderr, "error: %s\n", ending.crash.c_str());
    return kExitBadInput;
  }
  std::string reason = ending.kind == Kind::kCrashed ? ending.crash
                       : ending.kind == Kind::kTimedOut
                           ? std::string("the host process was stopped")
                           : "the host process ended with exit code " +
                                 std::to_string(ending.exitCode) +
                                 " in the middle of the run";
  std::string where = "before its first activation";
  nlohmann::json crashedRecord;
  // A non-null `running` means a start without its finish, so the child ended inside that
  // activation.
  if (!trails.empty() && !trails.back().running.is_null()) {
    const nlohmann::json &running = trails.back().running;
    // The index counts from 0 and the message from 1: "starting" 2 is shown as "in activation 3".
    crashedRecord = {{"command", running.at("command")},
                     {"argument", running.at("argument")},
                     {"crashed", reason}};
    where = "in activation " +
            std::to_string(running.at("starting").get<std::size_t>() + 1) +
            " (" + textField(running, "command") + ")";
    trails.back().activations.push_back(crashedRecord);
  }
  // When the report itself goes to stdout, the message moves to stderr so that stdout holds
  // nothing but JSON from this process.
  std::FILE *stream = reportTo == "-" ? stderr : stdout;
  std::fprintf(stream,
               "VIOLATION: the module took the host process down %s: %s; "
               "nothing was written\n",
               where.c_str(), reason.c_str());

  if (!reportTo.empty()) {
    nlohmann::json report;
    // The first trail's name decides the report's shape: named trails become a "variants" list,
    // otherwise there is one plain "activations" list. With no trail at all, that list is empty.
    const bool variants = !trails.empty() && !trails.front().variant.empty();
    if (variants) {
      nlohmann::json list = nlohmann::json::array();
      // The activations are moved out, so the trails must not be read after this.
      for (Trail &trail : trails)
        list.push_back({{"name", trail.variant},
                        {"activations", std::move(trail.activations)}});
      report["variants"] = std::move(list);
    } else {
      report["activations"] = trails.empty()
                                  ? nlohmann::json::array()
                                  : std::move(trails.back().activations);
    }
    report["crashed"] = reason;
    report["exitCode"] = kExitViolation;
    const std::string text = reportText(report) + "\n";
    if (reportTo == "-") {
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fflush(stdout);
    } else {
      os::replaceFile(reportTo, text);
    }
  }
  return kExitViolation;
}

}  // namespace simhost
