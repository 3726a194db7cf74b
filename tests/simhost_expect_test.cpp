// Matching a report against a scenario's expectations.
#include <gtest/gtest.h>

#include "simhost/expect.h"
#include "simhost_support.h"

namespace {

using nlohmann::json;

std::vector<std::string> match(const json &expected, const json &actual) {
  std::vector<std::string> out;
  simhost::matchExpected(expected, actual, "x", out);
  return out;
}

TEST(SimhostExpect, MatchingRules) {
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
  outcome.report = {
      {"activations",
       {{{"command", "Count"}},
        {{"command", "Shift"},
         {"done", {{"error", 0}, {"selection", 0}}},
         {"moves",
          {{{"layer", "foreground"}, {"index", 0}, {"to", {0.0, 0, 0}}}}},
         {"messages", json::array()}}}},
      {"foreground", {{0, 0, 0}}}};
  std::vector<std::string> unmet =
      simhost::checkExpectations(scenario, outcome);
  EXPECT_EQ(unmet, std::vector<std::string>({
                       "activations[2] (Shift).done.error: expected 4, got 0",
                       "activations[2] (Shift).moves[0].to[0]: expected -0.0, "
                       "got 0.0",
                       "exitCode: expected 1, got 0",
                   }));
}

}  // namespace
