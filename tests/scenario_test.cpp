// Runs every scenario file under tests/scenarios/ (recursively) and
// examples/ with the built module and requires its expectations to be met.
// Adding a case is adding a file; the test is named for the file's path.
#include "simhost/scenario.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "simhost/expect.h"
#include "simhost/report.h"
#include "simhost/report_stream.h"
#include "simhost/run.h"

namespace {

namespace fs = std::filesystem;

// Both the search for files and the tests start from this root: test parameters are paths relative
// to it, and each test joins them back to it.
const fs::path kSourceDir = QL_SOURCE_DIR;

// GoogleTest calls this while it registers the tests, before any of them runs. Paths come back
// relative to the source root.
std::vector<std::string> scenarioFiles() {
  std::vector<std::string> files;
  auto collect = [&](const fs::path &dir, bool recursive) {
    // With an error code, a directory that does not exist adds no files instead of throwing.
    std::error_code error;
    if (!fs::is_directory(dir, error)) return;
    auto add = [&](const fs::directory_entry &entry) {
      // The generic form has forward slashes on every platform, so parameters and test names do
      // not vary.
      if (entry.is_regular_file() && entry.path().extension() == ".json")
        files.push_back(
            entry.path().lexically_relative(kSourceDir).generic_string());
    };
    if (recursive) {
      for (const auto &entry : fs::recursive_directory_iterator(dir))
        add(entry);
    } else {
      for (const auto &entry : fs::directory_iterator(dir)) add(entry);
    }
  };
  collect(kSourceDir / "tests" / "scenarios", true);
  collect(kSourceDir / "examples", false);
  // Directory iteration has no specified order; sorting keeps the test order stable.
  std::sort(files.begin(), files.end());
  return files;
}

// GoogleTest accepts only letters, digits and underscores here, and the names must be unique:
// "examples/a-b.json" becomes "examples_a_b", so two paths may not differ in punctuation alone.
std::string testName(const testing::TestParamInfo<std::string> &info) {
  std::string name = info.param;
  if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0)
    name.resize(name.size() - 5);
  for (char &c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

class ScenarioFile : public testing::TestWithParam<std::string> {};

TEST_P(ScenarioFile, MeetsItsExpectations) {
  const fs::path file = kSourceDir / GetParam();
  simhost::Scenario scenario;
  try {
    scenario = simhost::loadScenarioFile(file);
  } catch (const std::exception &error) {
    // FAIL returns from the test, so a scenario that did not load is never run.
    FAIL() << error.what();
  }
  simhost::RunOutcome outcome;
  try {
    outcome = simhost::runScenario(scenario, QL_MODULE_PATH);
  } catch (const std::exception &error) {
    FAIL() << GetParam() << ": " << error.what();
  }
  const std::vector<std::string> unmet =
      simhost::checkExpectations(scenario, outcome);
  // ADD_FAILURE does not end the test, so every unmet expectation is listed before the report is
  // printed once.
  for (const std::string &text : unmet) ADD_FAILURE() << text;
  if (!unmet.empty())
    std::cerr << GetParam() << " report:\n"
              << simhost::reportText(outcome.report) << "\n";
}

// The report written as the run goes, each activation let go once it is
// written, must be the very bytes of the report built whole, and the
// expectations checked as it goes must give the same texts.
class StreamedRun : public simhost::RunObserver {
 public:
  StreamedRun(simhost::ReportWriter &writer, simhost::ExpectationCheck &check)
      : writer_(writer), check_(check) {}
  void activation(std::size_t index, const simhost::ActivationRecord &record,
                  const simhost::ActivationFacts &facts) override {
    writer_.activation(record, facts);
    check_.activation(index, record);
  }

 private:
  // Held by reference: the writer and the check must outlive the run that this observes.
  simhost::ReportWriter &writer_;
  simhost::ExpectationCheck &check_;
};

TEST_P(ScenarioFile, ReportWrittenAsItGoesIsTheSame) {
  const fs::path file = kSourceDir / GetParam();
  simhost::Scenario scenario;
  simhost::RunOutcome whole;
  try {
    scenario = simhost::loadScenarioFile(file);
    // This run is the yardstick. The module runs again below, so the comparison also needs two
    // runs of a scenario to give equal results.
    whole = simhost::runScenario(scenario, QL_MODULE_PATH);
  } catch (const std::exception &error) {
    FAIL() << GetParam() << ": " << error.what();
  }
  simhost::ReportString sink;
  simhost::ReportWriter writer(sink, simhost::MovesDetail::kAll);
  simhost::ExpectationCheck check(scenario);
  // Without variants, the observer feeds writer and check during the run, between beginRun and
  // endRun. With variants, all runs are collected first and then passed on by index.
  if (scenario.variants.empty()) {
    check.beginRun(std::nullopt);
    writer.beginRun();
    StreamedRun observer(writer, check);
    const simhost::RunRecords run = simhost::runScenarioRecords(
        scenario, scenario.host, QL_MODULE_PATH, observer);
    EXPECT_TRUE(run.activations.empty()) << "records kept after reporting";
    writer.endRun(run.finalScene, run.exitCode);
    check.endRun(run.finalScene, run.exitCode);
  } else {
    const std::vector<simhost::VariantRecords> runs =
        simhost::runScenarioVariants(scenario, QL_MODULE_PATH);
    simhost::writeVariantRuns(writer, runs, whole.exitCode);
    for (std::size_t v = 0; v < runs.size(); ++v) check.run(v, runs[v].records);
  }
  writer.finish();
  // The finished stream ends in a newline that reportText does not add.
  const std::string expected = simhost::reportText(whole.report) + "\n";
  if (sink.text != expected) {
    // Finds the first differing byte, or the shorter length when one text begins the other.
    std::size_t at = 0;
    while (at < sink.text.size() && at < expected.size() &&
           sink.text[at] == expected[at])
      ++at;
    // Shows up to 80 bytes before the difference: at 200 the excerpt starts at 120, at 50 it
    // starts at 0. The start never passes the end of either text, so substr cannot throw.
    const std::size_t from = at > 80 ? at - 80 : 0;
    ADD_FAILURE() << GetParam() << ": reports differ at byte " << at
                  << "\nwhole:    ..." << expected.substr(from, 160)
                  << "\nstreamed: ..." << sink.text.substr(from, 160);
  }
  EXPECT_EQ(check.unmet(), simhost::checkExpectations(scenario, whole));
}

// Lets the suite pass with no tests when no scenario files are found, which GoogleTest would
// otherwise report as a failure.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ScenarioFile);
INSTANTIATE_TEST_SUITE_P(Scenarios, ScenarioFile,
                         testing::ValuesIn(scenarioFiles()), testName);

}  // namespace
