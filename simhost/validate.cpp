// The validator's parent side: one child process per case, a pool of
// workers, the lines in the catalogue's order whatever order the children
// end in, and the report.
#include "simhost/validate.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include "simhost/child_process.h"
#include "simhost/errors.h"
#include "simhost/os.h"
#include "simhost/report.h"
#include "simhost/report_fields.h"

namespace simhost::validate {

// The words serve the printed lines, the report and the verdict file, where runInChild reads
// "passed" and "skipped" back by spelling. Change them in both places.
const char *statusName(Status status) {
  switch (status) {
    case Status::kPassed:
      return "passed";
    case Status::kFailed:
      return "failed";
    case Status::kSkipped:
      return "skipped";
    case Status::kCrashed:
      return "crashed";
  }
  return "failed";
}

namespace {

// The whole text has to match, not a part of it: `*` stands for any run of characters, an empty
// one included, and `?` for exactly one.
bool globMatch(const char *pattern, const char *text) {
  // Iterative, with one backtrack point: linear in practice.
  const char *star = nullptr;
  const char *resume = nullptr;
  while (*text) {
    // A `*` in the pattern is kept out of the literal comparison, so it stays a wildcard even
    // where the text has a `*` too.
    if (*pattern == '?' || (*pattern != '*' && *pattern == *text)) {
      ++pattern;
      ++text;
    } else if (*pattern == '*') {
      star = pattern++;
      resume = text;
    } else if (star) {
      // The last `*` swallows one more character and matching starts again behind it. With "a*c"
      // on "abcc" it first takes "b", matches the first "c", finds text left over, then takes "bc"
      // and matches the final "c".
      pattern = star + 1;
      text = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == '\0';
}

// A file that cannot be opened reads as empty text, so a child that left no output simply adds no
// telltale line to its reason.
std::string readFile(const std::filesystem::path &file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The line of a child's output that says why it died: a sanitizer's
// report, else the last line it wrote.
std::string telltaleLine(const std::string &output) {
  std::istringstream lines(output);
  std::string line, last;
  static const char *const kMarks[] = {
      "ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"};
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    for (const char *mark : kMarks) {
      const std::size_t at = line.find(mark);
      if (at != std::string::npos) {
        // The text before the mark, such as a process number, is dropped, and the first marked
        // line wins over whatever follows it. The cut at 200 bytes keeps a case's line readable.
        std::string found = line.substr(at);
        if (found.size() > 200) found.resize(200);
        return found;
      }
    }
    if (!line.empty()) last = line;
  }
  if (last.size() > 200) last.resize(200);
  return last;
}

// Looks for the same marks as telltaleLine; a mark added to one belongs in the other, or a report
// would be noticed without being quoted.
bool hasSanitizerReport(const std::string &output) {
  return output.find("ERROR: AddressSanitizer") != std::string::npos ||
         output.find("ERROR: LeakSanitizer") != std::string::npos ||
         output.find("runtime error:") != std::string::npos;
}

struct CaseRun {
  CaseResult result;
};

// Runs one case in a fresh process and turns its ending, its verdict file and its output into a
// result. The slot names the two files, so calls running at the same time need different slots.
CaseResult runInChild(const std::string &name, std::size_t slot,
                      const CaseSettings &settings, double timeoutSeconds,
                      const std::filesystem::path &folder) {
  const std::filesystem::path program = os::programFile();
  const std::string tag = "case" + std::to_string(slot);
  const std::filesystem::path resultFile = folder / (tag + ".json");
  const std::filesystem::path outputFile = folder / (tag + ".out");
  // A slot's files are used again by its next case. A leftover verdict would pass for the verdict
  // of a child that died before writing one.
  std::error_code ignored;
  std::filesystem::remove(resultFile, ignored);
  std::filesystem::remove(outputFile, ignored);
  const std::vector<std::string> arguments = {
      "--module",      settings.module.string(),
      "validate-case", name,
      "--seed",        std::to_string(settings.seed),
      "--repetitions", std::to_string(settings.repetitions),
      "--result",      resultFile.string()};
  const os::ChildEnding ending =
      os::runChild(program, arguments, outputFile, timeoutSeconds);
  const std::string output = readFile(outputFile);
  std::optional<nlohmann::json> verdict;
  {
    std::ifstream in(resultFile, std::ios::binary);
    if (in) {
      // Parsing without exceptions: a half-written file gives a discarded value, which is no
      // object, and so counts as no verdict.
      nlohmann::json parsed = nlohmann::json::parse(in, nullptr, false);
      if (parsed.is_object()) verdict = std::move(parsed);
    }
  }
  // The reading stream is closed by the end of its block before this, since Windows may refuse to
  // remove a file that is still open.
  std::filesystem::remove(resultFile, ignored);
  std::filesystem::remove(outputFile, ignored);

  CaseResult result;
  using Kind = os::ChildEnding::Kind;
  // The ending outranks the verdict: a child that crashed or ran out of time is reported so even
  // if it had already written "passed".
  switch (ending.kind) {
    case Kind::kNotStarted:
      result.status = Status::kFailed;
      result.reason = "the case process did not start: " + ending.crash;
      return result;
    case Kind::kTimedOut: {
      char limit[32];
      std::snprintf(limit, sizeof limit, "%g", timeoutSeconds);
      result.status = Status::kFailed;
      result.reason = std::string("timed out after ") + limit +
                      " s: the module hangs (its process was killed)";
      return result;
    }
    case Kind::kCrashed: {
      result.status = Status::kCrashed;
      result.reason = ending.crash;
      const std::string line = telltaleLine(output);
      if (!line.empty()) result.reason += ": " + line;
      return result;
    }
    case Kind::kExited:
      break;
  }
  // Even exit code 0 counts as a crash here, because runCaseProcess writes a verdict for failed
  // cases too.
  if (!verdict) {
    result.status = Status::kCrashed;
    result.reason = "the case process ended with exit code " +
                    std::to_string(ending.exitCode) + " before its verdict";
    const std::string line = telltaleLine(output);
    if (!line.empty()) result.reason += ": " + line;
    return result;
  }
  const std::string status = textField(*verdict, "status");
  result.reason = textField(*verdict, "reason");
  // Any word other than "passed" and "skipped" becomes a failure, so an unknown status cannot
  // count as success.
  result.status = status == "passed"    ? Status::kPassed
                  : status == "skipped" ? Status::kSkipped
                                        : Status::kFailed;
  if (verdict->contains("servers") && verdict->at("servers").is_array())
    for (const nlohmann::json &server : verdict->at("servers"))
      result.servers.push_back(textOf(server));
  // A verdict written before the process's end does not cover what the
  // sanitizers find at the end (leaks) or what they report and let run.
  if (result.status != Status::kFailed &&
      (ending.exitCode != 0 || hasSanitizerReport(output))) {
    result.status = Status::kFailed;
    result.reason = "the case process exited with " +
                    std::to_string(ending.exitCode) +
                    " after its verdict: " + telltaleLine(output);
  }
  return result;
}

std::string caseLine(const std::string &name, const CaseResult &result) {
  std::string line = statusName(result.status);
  // Pads "passed" and "failed" to the seven letters of "skipped" and "crashed", so that the names
  // line up; a longer status word would be cut.
  line.resize(7, ' ');
  line += "  " + name;
  if (!result.reason.empty()) line += "  " + result.reason;
  return line + "\n";
}

}  // namespace

// No patterns at all select every case, while empty items between commas select nothing: "a,,b"
// acts as "a,b", and "," alone matches no name.
bool matchesPatterns(const std::string &name, const std::string &patterns) {
  if (patterns.empty()) return true;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = patterns.find(',', start);
    const std::string pattern = patterns.substr(
        start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!pattern.empty() && globMatch(pattern.c_str(), name.c_str()))
      return true;
    if (comma == std::string::npos) return false;
    start = comma + 1;
  }
}

// The child's side of runInChild: runs the case in this process and leaves the verdict in the file
// the parent named. The exit code says only whether that file was written, not how the case went.
int runCaseProcess(const std::string &name, const CaseSettings &settings,
                   const std::filesystem::path &resultFile) {
  os::prepareChildProcess();
  CaseResult result;
  // An exception becomes a failed verdict with its message; if it escaped, the parent would find
  // no verdict and report a crash.
  try {
    result = runCase(name, settings);
  } catch (const std::exception &error) {
    result.status = Status::kFailed;
    result.reason = std::string("the case could not run: ") + error.what();
  }
  nlohmann::json verdict = {{"status", statusName(result.status)},
                            {"reason", result.reason}};
  // The load case's list travels this way to runValidation, which builds the catalogue from it.
  if (!result.servers.empty()) verdict["servers"] = result.servers;
  std::ofstream out(resultFile, std::ios::binary | std::ios::trunc);
  out << reportText(verdict) << "\n";
  // Closed before the state is tested, so that an error in the last flush also shows in the exit
  // code.
  out.close();
  return out ? 0 : 1;
}

int runValidation(const Options &options) {
  if (!std::filesystem::is_regular_file(options.module))
    throw InputError("module file not found: " + options.module.string());
  CaseSettings settings;
  // Made absolute so that the path names the same file whatever folder a child runs in.
  settings.module = std::filesystem::absolute(options.module);
  // Drawn once and handed to each child, so the one seed printed below is enough to repeat the
  // run.
  settings.seed =
      options.seedGiven ? options.seed : std::random_device()() & 0xFFFFFFFFu;
  settings.repetitions = options.quick ? 100 : 1000;
  unsigned jobs = options.jobs;
  // The hardware count may be 0 when unknown, which becomes 1; 16 threads become 8 jobs. A number
  // given in the options is used as it is.
  if (jobs == 0) jobs = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);

  // The report on standard output leaves the lines to standard error.
  std::FILE *lines = options.report == "-" ? stderr : stdout;
  std::fprintf(lines, "validating %s (seed %llu; --seed %llu replays it)\n",
               settings.module.string().c_str(),
               static_cast<unsigned long long>(settings.seed),
               static_cast<unsigned long long>(settings.seed));
  std::fflush(lines);

  // Loading comes first, alone: it names the servers every other case
  // runs against.
  const os::PrivateFolder folder;
  // Slot 0 belongs to this run; the workers' slots start at 1.
  const CaseResult load =
      runInChild(kLoadCase, 0, settings, options.timeoutSeconds, folder.path());
  std::vector<CaseSpec> specs;
  for (const CaseSpec &spec : catalogue(load.servers))
    if (spec.name == kLoadCase || matchesPatterns(spec.name, options.cases))
      specs.push_back(spec);
  // A load that did not pass is shown and counted even if the patterns leave it out, so that it
  // cannot vanish from the totals and the exit code.
  const bool showLoad = matchesPatterns(kLoadCase, options.cases) ||
                        load.status != Status::kPassed;

  std::vector<CaseResult> results(specs.size());
  std::vector<unsigned char> ready(specs.size(), 0);
  // The load case must come first in the catalogue, for its result is stored at index 0 and
  // workers start at 1. It gets past the filter whatever the patterns are, so this element exists.
  // No lock is needed yet, as no worker runs.
  results[0] = load;
  ready[0] = 1;
  std::mutex lock;
  std::condition_variable finished;
  std::size_t next = 1;
  auto worker = [&](std::size_t slot) {
    for (;;) {
      std::size_t index;
      {
        // Held only while an index is taken, so each case goes to one worker and the children
        // themselves run side by side.
        std::lock_guard<std::mutex> hold(lock);
        if (next >= specs.size()) return;
        index = next++;
      }
      CaseResult result = runInChild(specs[index].name, slot, settings,
                                     options.timeoutSeconds, folder.path());
      {
        std::lock_guard<std::mutex> hold(lock);
        results[index] = std::move(result);
        ready[index] = 1;
      }
      finished.notify_all();
    }
  };
  std::vector<std::thread> workers;
  // No more workers than cases left after loading: 8 jobs and 4 specs start 3 threads.
  for (unsigned i = 0; i < jobs && i + 1 < specs.size(); ++i)
    workers.emplace_back(worker, i + 1);

  std::size_t passed = 0, failed = 0, crashed = 0, skipped = 0;
  nlohmann::json cases = nlohmann::json::array();
  for (std::size_t index = 0; index < specs.size(); ++index) {
    CaseResult result;
    {
      std::unique_lock<std::mutex> hold(lock);
      // Waits for this index, not for whichever case ends next: if case 3 ends before case 2, its
      // line is held back. The flag is checked under the lock, so a result stored before the wait
      // began is not missed.
      finished.wait(hold, [&] { return ready[index] != 0; });
      result = results[index];
    }
    if (index == 0 && !showLoad) continue;
    switch (result.status) {
      case Status::kPassed:
        ++passed;
        break;
      case Status::kFailed:
        ++failed;
        break;
      case Status::kCrashed:
        ++crashed;
        break;
      case Status::kSkipped:
        ++skipped;
        break;
    }
    const std::string line = caseLine(specs[index].name, result);
    std::fwrite(line.data(), 1, line.size(), lines);
    std::fflush(lines);
    cases.push_back({{"name", specs[index].name},
                     {"server", specs[index].server},
                     {"status", statusName(result.status)},
                     {"reason", result.reason}});
  }
  // Each worker leaves once no index remains. The threads use the locals above by reference and
  // must be joined before those go away; destroying an unjoined thread would end the program.
  for (std::thread &thread : workers) thread.join();

  // Crashed cases count among the failed ones and are named too.
  std::string totals = std::to_string(passed) + " passed, " +
                       std::to_string(failed + crashed) + " failed";
  // With 5 passed, 2 failed and 1 crashed the line reads "5 passed, 3 failed (1 crashed)".
  if (crashed) totals += " (" + std::to_string(crashed) + " crashed)";
  if (skipped) totals += ", " + std::to_string(skipped) + " skipped";
  std::fprintf(lines, "%s\n", totals.c_str());
  std::fflush(lines);

  // Skipped cases do not spoil the run: 4 passed and 2 skipped still give 0.
  const int exitCode = failed + crashed == 0 ? 0 : 3;
  if (!options.report.empty()) {
    // "failed" already includes "crashed" here, so the sum of passed, failed and skipped is the
    // number of cases; adding crashed would count those twice.
    nlohmann::json report = {{"module", settings.module.string()},
                             {"seed", settings.seed},
                             {"repetitions", settings.repetitions},
                             {"cases", std::move(cases)},
                             {"passed", passed},
                             {"failed", failed + crashed},
                             {"crashed", crashed},
                             {"skipped", skipped},
                             {"exitCode", exitCode}};
    const std::string text = reportText(report) + "\n";
    if (options.report == "-") {
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fflush(stdout);
    } else {
      os::replaceFile(options.report, text);
    }
  }
  return exitCode;
}

}  // namespace simhost::validate
