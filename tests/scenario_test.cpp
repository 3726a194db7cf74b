// Runs every scenario file under tests/scenarios/ (recursively) and
// examples/ with the built module and requires its expectations to be met.
// Adding a case is adding a file; the test is named for the file's path.
#include "simhost/scenario.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "simhost/expect.h"
#include "simhost/report.h"
#include "simhost/run.h"

namespace {

namespace fs = std::filesystem;

const fs::path kSourceDir = QL_SOURCE_DIR;

std::vector<std::string> scenarioFiles() {
  std::vector<std::string> files;
  auto collect = [&](const fs::path &dir, bool recursive) {
    std::error_code error;
    if (!fs::is_directory(dir, error)) return;
    auto add = [&](const fs::directory_entry &entry) {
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
  std::sort(files.begin(), files.end());
  return files;
}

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
  for (const std::string &text : unmet) ADD_FAILURE() << text;
  if (!unmet.empty())
    std::cerr << GetParam() << " report:\n"
              << simhost::reportText(outcome.report) << "\n";
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ScenarioFile);
INSTANTIATE_TEST_SUITE_P(Scenarios, ScenarioFile,
                         testing::ValuesIn(scenarioFiles()), testName);

}  // namespace
