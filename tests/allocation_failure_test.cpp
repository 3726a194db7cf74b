// Every allocation of every command made to fail in turn. Each command runs
// once on a small scene that takes it down its allocation paths, to learn
// how many allocation calls it makes; then once for each k from 1 to that
// number with the k-th call failing. Every such run must end as the
// command's failure table says for that allocation (its message and its
// done code), with nothing moved, no dialog opened, nothing leaked and no
// contract broken. The number of calls itself is checked too: an
// allocation that no row describes is a fault of its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "simhost/report.h"
#include "simhost/run.h"
#include "simhost/scenario.h"

namespace {

using nlohmann::json;

// What a command does when one of its allocations fails: the message and
// the done code of that allocation's row.
struct FailureRow {
  const char *kind;
  const char *text;
  int doneError;
};

struct CommandCase {
  const char *command;
  const char *argument;  // null: none
  const char *dialog;    // null: none
  // In the order the command allocates.
  std::vector<FailureRow> rows;
};

const FailureRow kAlignErr = {"error", "err", 4};
const FailureRow kListErr = {"error", "err", 4};

const std::vector<CommandCase> kCases = {
    // The id array, then the position buffer.
    {"Quorline", nullptr, "key=q,ok", {kAlignErr, kAlignErr}},
    {"Point_XSymmetrize", nullptr, nullptr, {kListErr}},
    {"Point_YSymmetrize", nullptr, nullptr, {kListErr}},
    {"Point_ZSymmetrize", nullptr, nullptr, {kListErr}},
    {"Point_SnapSew", nullptr, nullptr, {kListErr}},
    // The record block, then the candidate list: the host's out-of-memory
    // code.
    {"EseBGConform",
     "0.5",
     nullptr,
     {{"error", "err", 4}, {"error", "err", 1}}},
    // The list block.
    {"EseLocalMrf", nullptr, "set=Ratio:50,ok", {{"warning", "err", 4}}},
};

// Below the fast scan, the sorting morph, and the newest host: each takes
// its own collection and block layout.
const unsigned kBuilds[] = {997, 2237, 2800};

//   foreground            background (each within 0.5 of its own point)
//   0 (0, 0, 0)           (0.1, 0, 0)
//   1 (1, 2, 3)           (1, 2.2, 3)
//   2 (4, -1, 2)          (4, -1, 2.3)
//   3 (2, 2, 2)           (2.1, 2.1, 2)
json scene(const CommandCase &c, unsigned build,
           std::optional<std::uint64_t> failAt) {
  json host = {{"build", build}};
  if (failAt) host["failAllocation"] = *failAt;
  json activation = {{"command", c.command}};
  if (c.argument) activation["argument"] = c.argument;
  if (c.dialog) activation["dialog"] = c.dialog;
  return {
      {"host", host},
      {"foreground",
       {{"points", {{0, 0, 0}, {1, 2, 3}, {4, -1, 2}, {2, 2, 2}}},
        {"selected", "all"}}},
      {"background",
       {{"points", {{0.1, 0, 0}, {1, 2.2, 3}, {4, -1, 2.3}, {2.1, 2.1, 2}}}}},
      {"activations", json::array({activation})}};
}

json runOnce(const json &doc) {
  const simhost::Scenario scenario = simhost::parseScenario(doc, ".");
  return simhost::runScenario(scenario, QL_MODULE_PATH).report;
}

std::string described(const json &record) {
  return simhost::reportText(record, 2);
}

class EveryAllocationFails : public testing::TestWithParam<CommandCase> {};

TEST_P(EveryAllocationFails, EndsAsItsFailureTableSays) {
  const CommandCase &c = GetParam();
  for (unsigned build : kBuilds) {
    SCOPED_TRACE(std::string(c.command) + " on build " + std::to_string(build));
    const json baseline = runOnce(scene(c, build, std::nullopt));
    const json &clean = baseline.at("activations").at(0);
    // The scene takes the command to its end: every allocation was made.
    ASSERT_EQ(clean.at("done").at("error"), 0) << described(clean);
    ASSERT_FALSE(clean.at("moves").empty()) << described(clean);
    ASSERT_EQ(clean.at("violations"), json::array()) << described(clean);
    const json &counts = clean.at("allocations");
    EXPECT_EQ(counts.at("failed"), nullptr);
    EXPECT_EQ(counts.at("leakedBlocks"), 0);
    EXPECT_EQ(counts.at("leakedBytes"), 0);
    const auto calls = counts.at("calls").get<std::uint64_t>();
    ASSERT_EQ(calls, c.rows.size())
        << "the command made " << calls
        << " allocation call(s); its failure table has a row for "
        << c.rows.size();

    const json before = baseline.at("foreground");
    for (std::uint64_t k = 1; k <= calls; ++k) {
      SCOPED_TRACE("allocation call " + std::to_string(k) + " fails");
      const FailureRow &row = c.rows[k - 1];
      const json report = runOnce(scene(c, build, k));
      const json &record = report.at("activations").at(0);
      EXPECT_EQ(record.at("result"), 0) << described(record);
      EXPECT_EQ(record.at("messages"),
                json::array({{{"kind", row.kind}, {"text", row.text}}}))
          << described(record);
      EXPECT_EQ(record.at("done"),
                (json{{"error", row.doneError}, {"selection", 0}}))
          << described(record);
      EXPECT_EQ(record.at("moves"), json::array()) << described(record);
      // Every allocation comes before the command's dialog.
      EXPECT_EQ(record.at("dialogs"), json::array()) << described(record);
      EXPECT_EQ(record.at("violations"), json::array()) << described(record);
      const json &failed = record.at("allocations");
      EXPECT_EQ(failed.at("failed"), k);
      EXPECT_EQ(failed.at("calls"), k) << "no allocation after the failure";
      EXPECT_EQ(failed.at("leakedBlocks"), 0);
      EXPECT_EQ(failed.at("leakedBytes"), 0);
      // Nothing moved: the positions are the scene's own.
      const json scenePoints =
          scene(c, build, std::nullopt).at("foreground").at("points");
      ASSERT_EQ(report.at("foreground").size(), scenePoints.size());
      for (std::size_t i = 0; i < scenePoints.size(); ++i)
        EXPECT_EQ(report.at("foreground").at(i), scenePoints.at(i))
            << "point " << i << " moved";
      EXPECT_EQ(report.at("exitCode"), simhost::kExitNotKept);
    }
    // A call number beyond the last fails nothing.
    const json beyond = runOnce(scene(c, build, calls + 1));
    const json &untouched = beyond.at("activations").at(0);
    EXPECT_EQ(untouched.at("allocations").at("failed"), nullptr);
    EXPECT_EQ(untouched.at("moves"), clean.at("moves"));
    EXPECT_EQ(beyond.at("foreground"), before);
  }
}

// A case shows as its command in gtest's lines.
void PrintTo(const CommandCase &c, std::ostream *out) { *out << c.command; }

std::string caseName(const testing::TestParamInfo<CommandCase> &info) {
  return info.param.command;
}

INSTANTIATE_TEST_SUITE_P(Commands, EveryAllocationFails,
                         testing::ValuesIn(kCases), caseName);

}  // namespace
