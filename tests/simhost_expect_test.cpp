// Matching a report against a scenario's expectations.
#include <gtest/gtest.h>

#include "simhost/expect.h"
#include "simhost_support.h"

namespace {

using nlohmann::json;

// Checks how an expected JSON value is matched against a run's report and how unmet expectations
// are worded. The first test compares bare values through match(), which collects one text per
// mismatch, so an empty list means a match. The second hands checkExpectations a report built by
// hand, so no module is loaded. The last runs a real fixture under two host builds and checks
// which variant each complaint is filed under.
std::vector<std::string> match(const json &expected, const json &actual) {
  std::vector<std::string> out;
  simhost::matchExpected(expected, actual, "x", out);
  return out;
}

TEST(SimhostExpect, MatchingRules) {
  // Numbers compare by value across integer and floating types, without tolerance and without
  // passing through double: 9007199254740993 is 2^53 + 1 and would round to the 9007199254740992
  // beside it. Arrays must agree in length, while objects may hold more keys than expected. A
  // boolean is no number, so true does not match 1.
  struct Case {
    json expected;
    json actual;
    bool matches;
  } cases[] = {
      {0.0, 0, true},
      {1, 1.0, true},
      {-0.0, -0.0, true},
      {-0.0, 0.0, false},  // the sign of zero counts
      {0.0, -0.0, false},
      {0.1, 0.1000000000000001, false},
      {"nan", "nan", true},
      // A non-finite double is written as null: the report must hold the
      // text, so the double itself does not match.
      {"nan", NAN, false},
      {"inf", "-inf", false},
      {"-inf", "-inf", true},
      {"-inf", -INFINITY, false},
      {"inf", 1e308, false},
      {"nan", nullptr, false},
      {"text", "text", true},
      {nullptr, nullptr, true},
      {nullptr, 0, false},
      {true, 1, false},
      {json::array({1, 2}), json::array({1, 2}), true},
      {json::array({1, 2}), json::array({1, 2, 3}), false},
      {json::array(), json::array({1}), false},
      {{{"a", 1}}, {{"a", 1}, {"b", 2}}, true},  // extra keys allowed
      {{{"a", 1}}, {{"b", 1}}, false},
      {{{"a", {{"b", {-0.0}}}}}, {{"a", {{"b", {0.0}}}}}, false},
      {json::object(), json::array(), false},
      {18446744073709551615ull, 18446744073709551615ull, true},
      {9007199254740993ll, 9007199254740992ll, false},  // exact integers
  };
  for (const Case &c : cases)
    EXPECT_EQ(match(c.expected, c.actual).empty(), c.matches)
        << c.expected.dump() << " against " << c.actual.dump();
}

// Paths count the scenario's entries, not the report's records. The reload at entry 1 leaves no
// record, so Shift is record 1 in the report yet is named activations[2].
TEST(SimhostExpect, MismatchesNameTheActivationPathAndBothValues) {
  simhost::Scenario scenario = simhost::parseScenario(
      {{"activations",
        {{{"command", "Count"}},
         {{"reload", true}},
         {{"command", "Shift"},
          {"expect",
           {{"done", {{"error", 4}}},
            {"moves", {{{"to", {-0.0, 0, 0}}}}},
            {"messages", json::array()}}}}}},
       {"expect", {{"exitCode", 1}, {"foreground", {{0, 0, 0}}}}}},
      ".");
  simhost::RunOutcome outcome;
  outcome.exitCode = 0;
  // The keys layer, index and selection are not expected anywhere and must raise no complaint. The
  // integer 0 for done.error differs from 4, and the move differs only in the sign of its first
  // zero.
  outcome.report = {
      {"activations",
       {{{"command", "Count"}},
        {{"command", "Shift"},
         {"done", {{"error", 0}, {"selection", 0}}},
         {"moves",
          {{{"layer", "foreground"}, {"index", 0}, {"to", {0.0, 0, 0}}}}},
         {"messages", json::array()}}}},
      {"foreground", {{0, 0, 0}}}};
  // The report has no exitCode key here, so the 0 in the last message comes from outcome.exitCode.
  std::vector<std::string> unmet =
      simhost::checkExpectations(scenario, outcome);
  EXPECT_EQ(unmet, std::vector<std::string>({
                       "activations[2] (Shift).done.error: expected 4, got 0",
                       "activations[2] (Shift).moves[0].to[0]: expected -0.0, "
                       "got 0.0",
                       "exitCode: expected 1, got 0",
                   }));
}

// Each variant runs on its own host and is checked against its own part of
// the report; the whole run's exit code is the worst of theirs. The fast
// scan of tests/fixtures/newer_ops.cpp is a violation before build 998.
TEST(SimhostExpect, EachVariantIsCheckedAgainstItsOwnRun) {
  json doc = {{"foreground", {{"points", {{0, 0, 0}, {1, 0, 0}}}}},
              {"activations",
               {{{"command", "FastScan"},
                 {"expect",
                  {{"messages", {{{"kind", "info"}, {"text", "seen=2"}}}},
                   {"violations", json::array()}}}}}},
              {"expect", {{"exitCode", 0}}},
              {"variants",
               {{{"name", "build 997"}, {"host", {{"build", 997}}}},
                {{"name", "build 998"}, {"host", {{"build", 998}}}}}}};
  // The expectations stand once at the top and apply to both variants. Build 998 scans both points
  // and meets them; build 997 gets seen=0, one violation and exit code 3.
  simhost::Scenario scenario = simhost::parseScenario(doc, ".");
  simhost::RunOutcome outcome =
      simhost::runScenario(scenario, simhost_test::fixture("newer_ops"));
  // The worst of 3 and 0, given both in the outcome and in the report.
  EXPECT_EQ(outcome.exitCode, 3);
  EXPECT_EQ(outcome.report["exitCode"], 3);
  ASSERT_EQ(outcome.report["variants"].size(), 2u);
  EXPECT_EQ(outcome.report["variants"][0]["name"], "build 997");
  EXPECT_EQ(outcome.report["variants"][0]["host"], json({{"build", 997}}));
  EXPECT_EQ(outcome.report["variants"][1]["exitCode"], 0);
  std::vector<std::string> unmet =
      simhost::checkExpectations(scenario, outcome);
  // All three come from variant 0. The size is asserted first because the lines below index the
  // list.
  ASSERT_EQ(unmet.size(), 3u) << json(unmet);
  EXPECT_EQ(unmet[0],
            "variants[0] (build 997): activations[0] (FastScan).messages[0]."
            "text: expected \"seen=2\", got \"seen=0\"");
  // Only the start is compared, since the message goes on after the count.
  EXPECT_EQ(unmet[1].rfind("variants[0] (build 997): activations[0] "
                           "(FastScan).violations: expected 0 elements, got 1",
                           0),
            0u)
      << unmet[1];
  EXPECT_EQ(unmet[2], "variants[0] (build 997).exitCode: expected 0, got 3");
}

}  // namespace
