// The host's books of the module's allocator calls, on a fixture module
// that calls every allocation function once (tests/fixtures/
// allocator_forms.cpp): each call counted, each one failing in turn as the
// real function fails when memory runs out, and a block kept past the end
// of an activation reported as a leak.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "simhost/report.h"
#include "simhost_support.h"

namespace {

using nlohmann::json;
using simhost_test::messages;
using simhost_test::run;

json scenario(const std::string &command, std::optional<std::uint64_t> failAt,
              int times = 1) {
  json host = json::object();
  if (failAt) host["failAllocation"] = *failAt;
  json activations = json::array();
  for (int i = 0; i < times; ++i) activations.push_back({{"command", command}});
  return {{"host", host}, {"activations", activations}};
}

// The forms are judged on a second activation. A Windows module carries its
// own C++ runtime, which allocates its per-thread state through the same
// imports the first time the module throws, and keeps it for the thread's
// life: the first activation that sees bad_alloc reports those blocks as
// leaked, rightly, and later ones do not.
const json &judged(const json &report) {
  return report.at("activations").at(1);
}

// "malloc ok" -> {"malloc", true}
std::map<std::string, bool> outcomes(const json &record) {
  std::map<std::string, bool> forms;
  for (const std::string &text : messages(record)) {
    const auto space = text.rfind(' ');
    forms[text.substr(0, space)] = text.substr(space + 1) == "ok";
  }
  return forms;
}

TEST(ModuleAllocations, EveryFormIsCountedAndFailsInTurnAsTheLibraryFails) {
  const json clean =
      run(scenario("EveryForm", std::nullopt, 2), "allocator_forms").report;
  const json &record = judged(clean);
  const std::map<std::string, bool> forms = outcomes(record);
  ASSERT_GE(forms.size(), 14u) << simhost::reportText(record, 2);
  for (const auto &[form, had] : forms) EXPECT_TRUE(had) << form;
  const json &counts = record.at("allocations");
  EXPECT_EQ(counts.at("failed"), nullptr);
  EXPECT_EQ(counts.at("leakedBlocks"), 0);
  EXPECT_EQ(record.at("violations"), json::array());
  const auto calls = counts.at("calls").get<std::uint64_t>();
  // One call per form.
  EXPECT_EQ(calls, forms.size());

  std::map<std::string, int> failedAt;
  for (std::uint64_t k = 1; k <= calls; ++k) {
    SCOPED_TRACE("allocation call " + std::to_string(k) + " fails");
    const json report =
        run(scenario("EveryForm", k, 2), "allocator_forms").report;
    const json &failing = judged(report);
    EXPECT_EQ(failing.at("allocations").at("failed"), k);
    EXPECT_EQ(failing.at("allocations").at("leakedBlocks"), 0);
    EXPECT_EQ(failing.at("violations"), json::array());
    // Every form still ran and said so (but the growing realloc, which
    // needs the block of realloc(null)); at most the one failed.
    const std::map<std::string, bool> seen = outcomes(failing);
    EXPECT_GE(seen.size() + 1, forms.size()) << simhost::reportText(failing, 2);
    int failures = 0;
    for (const auto &[form, had] : seen) {
      if (had) continue;
      ++failures;
      failedAt[form] = static_cast<int>(k);
    }
    EXPECT_LE(failures, 1);
  }
  // Each form was reached by some k; "new int" is an operator new too.
  for (const auto &[form, had] : forms)
    EXPECT_EQ(failedAt.count(form), 1u) << form << " never failed";
}

TEST(ModuleAllocations, BlocksKeptPastTheActivationAreALeak) {
  const simhost::RunOutcome outcome =
      run(scenario("LeakTwoBlocks", std::nullopt), "allocator_forms");
  const json &record = outcome.report.at("activations").at(0);
  EXPECT_EQ(record.at("allocations"), (json{{"calls", 3},
                                            {"failed", nullptr},
                                            {"leakedBlocks", 2},
                                            {"leakedBytes", 32}}));
  EXPECT_TRUE(simhost_test::hasViolation(
      record, "leaked 2 heap block(s) of 32 byte(s)"))
      << simhost::reportText(record, 2);
  EXPECT_EQ(outcome.exitCode, simhost::kExitViolation);
}

TEST(ModuleAllocations, FailAllocationKeyIsACallNumber) {
  for (const json &bad :
       {json(0), json(-3), json(1.5), json("2"), json(true)}) {
    SCOPED_TRACE(bad.dump());
    json doc = scenario("EveryForm", std::nullopt);
    doc["host"]["failAllocation"] = bad;
    try {
      simhost::parseScenario(doc, ".");
      ADD_FAILURE() << "accepted";
    } catch (const simhost::InputError &error) {
      EXPECT_EQ(std::string(error.what()).rfind("host.failAllocation: ", 0), 0u)
          << error.what();
    }
  }
}

}  // namespace
