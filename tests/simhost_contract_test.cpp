// The host's contract checks, proved against a module that breaks the
// contract on purpose (tests/fixtures/broken.cpp). Each breach must be
// flagged with its reason; the host must neither crash nor apply what it
// should not.
#include <gtest/gtest.h>

#include "simhost/recorder.h"
#include "simhost_support.h"

namespace {

using nlohmann::json;

// Three foreground points: 0 (0,0,0), 1 (1,0,0), 2 (2,0,0), all selected.
json threePoints() { return {{"points", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}}}; }

struct Breach {
  const char *command;
  std::vector<std::string> reasons;  // each must appear in a violation
  json done;                         // the recorded done
  std::size_t moves;                 // accepted moves
};

TEST(SimhostContract, EveryBreachIsFlaggedWithItsReason) {
  const Breach breaches[] = {
      {"NeverDone",
       {"pntMove of point identifier 0x00000000dead0000, which the host "
        "never handed out",
        "returned with its mesh-edit session still open"},
       nullptr,
       0},
      {"DoneTwice",
       {"pntMove called after done", "pointCount called after done",
        "done called a second time (error 4, selection 0)"},
       {{"error", 0}, {"selection", 0}},
       1},
      {"BadResult",
       {"the activation returned 7"},
       {{"error", 0}, {"selection", 0}},
       0},
      {"TwoLines",
       {"warning(\"first line\") passed a second line \"second line\""},
       {{"error", 0}, {"selection", 0}},
       0},
      {"BeginTwice",
       {"editBegin called a second time in one activation"},
       {{"error", 0}, {"selection", 0}},
       0},
      {"UnknownQueries",
       {"pointInfo of point identifier 0x000000000000bad0",
        "pointPos of point identifier", "pointFlags of point identifier",
        "pointCount called with layer 7"},
       {{"error", 0}, {"selection", 0}},
       0},
      {"ForgedSession",
       {"pointCount called with session state 0x0000000000005e55, which the "
        "host never handed out"},
       {{"error", 0}, {"selection", 0}},
       0},
      {"NullPositions",
       {"pointPos of point 0x0000510000000010 with a null position; ignored",
        "pntMove of point 0x0000510000000010 with a null position; ignored"},
       {{"error", 0}, {"selection", 0}},
       0},
      {"Throws", {"let an exception escape"}, nullptr, 0},
      // The stand-in's books, or on Windows the host's over the real system
      // (the module's calls of it pass through the host).
      {"LeaksBlock",
       {"leaked 1 global memory block(s)"},
       {{"error", 0}, {"selection", 0}},
       0},
      {"ClipboardOpen",
       {"GlobalFree of a block freed twice",
        "left the clipboard open (CloseClipboard was not called)"},
       {{"error", 0}, {"selection", 0}},
       0},
      {"FreesHandedBlock",
       {"GlobalFree of a block the clipboard owns",
        "GlobalLock of a block the clipboard owns"},
       {{"error", 0}, {"selection", 0}},
       0},
  };
  for (const Breach &breach : breaches) {
    SCOPED_TRACE(breach.command);
    json doc = {{"foreground", threePoints()},
                {"activations", {{{"command", breach.command}}}}};
    simhost::RunOutcome outcome = simhost_test::run(doc, "broken");
    const json &record = outcome.report["activations"][0];
    for (const std::string &reason : breach.reasons)
      EXPECT_TRUE(simhost_test::hasViolation(record, reason))
          << "missing \"" << reason << "\" in " << record["violations"];
    EXPECT_EQ(record["done"], breach.done);
    EXPECT_EQ(record["moves"].size(), breach.moves);
    EXPECT_EQ(outcome.exitCode, 3) << "any violation gives 3";
  }
}

TEST(SimhostContract, ABlockHandedToTheClipboardStaysWithIt) {
  // The refused GlobalFree leaves the text where the module put it, and the
  // host reads it back through the system's clipboard.
  json doc = {{"foreground", threePoints()},
              {"activations", {{{"command", "FreesHandedBlock"}}}}};
  simhost::RunOutcome outcome = simhost_test::run(doc, "broken");
  const json &record = outcome.report["activations"][0];
  EXPECT_EQ(record["clipboard"], "x");
  EXPECT_FALSE(simhost_test::hasViolation(record, "leaked"))
      << record["violations"];
}

TEST(SimhostContract, AMoveAfterDoneIsNotAppliedButTheKeptOneIs) {
  json doc = {{"foreground", threePoints()},
              {"activations", {{{"command", "DoneTwice"}}}}};
  simhost::RunOutcome outcome = simhost_test::run(doc, "broken");
  // The one move before done(0, 0) took effect; the later ones did not,
  // and the second done (error 4) discarded nothing that was kept.
  EXPECT_EQ(outcome.report["foreground"][0], json({9.0, 9.0, 9.0}));
  EXPECT_EQ(outcome.report["foreground"][1], json({1, 0, 0}));
}

TEST(SimhostContract, AnOpenSessionIsDiscarded) {
  json doc = {{"foreground", threePoints()},
              {"activations", {{{"command", "NeverDone"}}}}};
  simhost::RunOutcome outcome = simhost_test::run(doc, "broken");
  EXPECT_EQ(outcome.report["foreground"],
            json({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}));
}

TEST(SimhostContract, ASessionUsedInALaterActivationIsCaught) {
  json doc = {{"foreground", threePoints()},
              {"activations",
               {{{"command", "StaleSession"}}, {{"command", "StaleSession"}}}}};
  simhost::RunOutcome outcome = simhost_test::run(doc, "broken");
  const json &records = outcome.report["activations"];
  EXPECT_TRUE(records[0]["violations"].empty()) << records[0]["violations"];
  EXPECT_TRUE(simhost_test::hasViolation(
      records[1], "pointCount called on the session of an earlier activation"))
      << records[1]["violations"];
  EXPECT_EQ(outcome.exitCode, 3);
}

TEST(SimhostContract, IdentifiersBesideTheHandedOutOnesAreRefused) {
  // Foreground identifiers 0x...510000000010 to 30, background
  // 0x...520000000010.
  json doc = {{"foreground", threePoints()},
              {"background", {{"points", {{5, 5, 5}}}}},
              {"activations", {{{"command", "NearMisses"}}}}};
  simhost::RunOutcome outcome = simhost_test::run(doc, "broken");
  const json &record = outcome.report["activations"][0];
  for (const char *id :
       {"0x0000510000000040", "0x0000510000000018", "0x0000510000000000",
        "0x0000520000000020", "0x0000520000000018", "0x0000520000000000"}) {
    EXPECT_TRUE(simhost_test::hasViolation(
        record, std::string("pntMove of point identifier ") + id +
                    ", which the host never handed out"))
        << id << " in " << record["violations"];
  }
  EXPECT_TRUE(record["moves"].empty()) << record["moves"];
  EXPECT_EQ(outcome.report["foreground"],
            json({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}));
  EXPECT_EQ(outcome.report["background"], json({{5, 5, 5}}));
}

// A host before build 998 has no fast point scan, point position query or
// point flags query; a module that calls them anyway is told so, gets
// nothing from them, and the host goes on (tests/fixtures/newer_ops.cpp).
TEST(SimhostContract, MembersABuildDoesNotHaveAreTraps) {
  struct Row {
    const char *command;
    unsigned build;
    const char *violation;  // null: none
    std::vector<std::string> messages;
    json foreground;  // the final positions
  };
  const json untouched = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  const Row rows[] = {
      {"FastScan",
       997,
       "fastPointScan called on a host of build 997, which has no fast point "
       "scan (it exists from build 998); ignored",
       {"seen=0"},
       untouched},
      {"FastScan", 998, nullptr, {"seen=3"}, untouched},
      {"FastScan",
       0,
       "fastPointScan called on a host of build 0",
       {"seen=0"},
       untouched},
      // The trap fills the position with zeros: the move is to (1, 0, 0).
      {"PositionQuery",
       997,
       "pointPos called on a host of build 997, which has no point position "
       "query (it exists from build 998); ignored",
       {},
       {{1, 0, 0}, {1, 0, 0}, {2, 0, 0}}},
      {"PositionQuery", 998, nullptr, {}, {{1, 0, 0}, {1, 0, 0}, {2, 0, 0}}},
      {"FlagsQuery",
       997,
       "pointFlags called on a host of build 997, which has no point flags "
       "query (it exists from build 998); ignored",
       {"flags=0"},
       untouched},
      {"FlagsQuery", 2800, nullptr, {"flags=1"}, untouched},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(std::string(row.command) + " on build " +
                 std::to_string(row.build));
    json doc = {{"host", {{"build", row.build}}},
                {"foreground", threePoints()},
                {"activations", {{{"command", row.command}}}}};
    simhost::RunOutcome outcome = simhost_test::run(doc, "newer_ops");
    const json &record = outcome.report["activations"][0];
    if (row.violation) {
      EXPECT_TRUE(simhost_test::hasViolation(record, row.violation))
          << record["violations"];
      EXPECT_EQ(record["violations"].size(), 1u) << record["violations"];
      EXPECT_EQ(outcome.exitCode, 3);
    } else {
      EXPECT_TRUE(record["violations"].empty()) << record["violations"];
      EXPECT_EQ(outcome.exitCode, 0);
    }
    EXPECT_EQ(simhost_test::messages(record), row.messages);
    EXPECT_EQ(record["done"], json({{"error", 0}, {"selection", 0}}));
    EXPECT_EQ(outcome.report["foreground"], row.foreground);
  }
}

TEST(SimhostContract, RepeatedBreachesAreCappedWithACount) {
  // 25 unknown moves: ten texts kept, the rest counted.
  simhost::ViolationLog violations;
  int built = 0;
  for (int i = 0; i < 25; ++i) {
    EXPECT_EQ(violations.keeps("unknown point"), i < 10);
    violations.addLazily("unknown point", [&] {
      ++built;
      return "move " + std::to_string(i);
    });
  }
  EXPECT_EQ(built, 10);  // only the kept texts are ever built
  std::vector<std::string> texts = violations.texts();
  ASSERT_EQ(texts.size(), 11u);
  EXPECT_EQ(texts[0], "move 0");
  EXPECT_EQ(texts[10], "... and 15 more of the kind \"unknown point\"");
}

}  // namespace
