// The globals and the mesh-edit session as a module sees them, observed
// through the probe fixture (tests/fixtures/probe.cpp), which reports what
// it is shown as info messages.
#include <gtest/gtest.h>

#include <cmath>

#include "simhost/report.h"
#include "simhost_support.h"

namespace {

using nlohmann::json;
using simhost_test::messages;

// Foreground: two layers, 0 (1,2,3) and 1 (4,5,6) | 2 (7,8,9); points 0
// and 2 selected. Background: one layer, 0 (-1,-2,-3) unselected.
json twoLayerScene() {
  // The indices under "selected" count within their own layer. The second foreground layer has no
  // such key, which selects its only point; that is point 2 when counted across both layers.
  return {{"foreground",
           {{{"points", {{1, 2, 3}, {4, 5, 6}}}, {"selected", {0}}},
            {{"points", {{7, 8, 9}}}}}},
          {"background", {{"points", {{-1, -2, -3}}}, {"selected", "none"}}}};
}

// The scene is taken by value, so the caller's document stays as it was, and an existing list of
// activations is replaced rather than extended.
json withActivations(json scene, json activations) {
  scene["activations"] = std::move(activations);
  return scene;
}

// Each row is a complete scenario, and the probe's three messages are compared as one list, so
// their order counts too. Layer numbers run through the foreground first and the background takes
// the next one: two foreground layers give "1 2" and "3". Without a "build" key the host reports
// 2800, and a foreground given as a single object counts as one layer.
TEST(SimhostSession, CountsLayersAndBuild) {
  struct Case {
    const char *name;
    json doc;
    std::vector<std::string> expected;
  } cases[] = {
      {"two layers and a background",
       withActivations(twoLayerScene(), {{{"command", "ProbeCounts"}}}),
       {"fg all=3 sel=2 bg all=1 sel=0", "layers fg=\"1 2\" bg=\"3\" num=3",
        "build=2800"}},
      {"no background key: no background layer",
       {{"foreground", {{"points", {{0, 0, 0}}}}},
        {"host", {{"build", 997}}},
        {"activations", {{{"command", "ProbeCounts"}}}}},
       {"fg all=1 sel=1 bg all=0 sel=0", "layers fg=\"1\" bg=\"\" num=1",
        "build=997"}},
      {"an empty background layer on request",
       {{"host", {{"backgroundLayer", true}}},
        {"activations", {{{"command", "ProbeCounts"}}}}},
       {"fg all=0 sel=0 bg all=0 sel=0", "layers fg=\"1\" bg=\"2\" num=2",
        "build=2800"}},
      {"background points, but the host says there is no background layer",
       withActivations(
           [] {
             // Only the layer list loses the background here. Its point is still counted, so the
             // row expects "bg all=1" next to an empty bg list.
             json doc = twoLayerScene();
             doc["host"] = {{"backgroundLayer", false}};
             return doc;
           }(),
           {{{"command", "ProbeCounts"}}}),
       {"fg all=3 sel=2 bg all=1 sel=0", "layers fg=\"1 2\" bg=\"\" num=2",
        "build=2800"}},
      {"reported counts differ from the scene",
       withActivations(
           [] {
             // The overrides work key by key: the two counts that are not named here, fg all=3 and
             // bg sel=0, still come from the scene.
             json doc = twoLayerScene();
             doc["host"] = {{"pointCounts",
                             {{"foreground", {{"selected", 1000000}}},
                              {"background", {{"all", -1}}}}}};
             return doc;
           }(),
           {{{"command", "ProbeCounts"}}}),
       {"fg all=3 sel=1000000 bg all=-1 sel=0",
        "layers fg=\"1 2\" bg=\"3\" num=3", "build=2800"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    simhost::RunOutcome outcome = simhost_test::run(c.doc);
    // The report keeps one record per activation in the order of the scenario; these documents
    // have one, hence index 0.
    EXPECT_EQ(messages(outcome.report["activations"][0]), c.expected);
    EXPECT_EQ(outcome.exitCode, 0);
  }
}

// The host's own identifiers start at 0x510000000010 in the foreground and 0x520000000010 in the
// background and grow by 0x10 per point. The count runs on across layers, so the point of the
// second layer gets 0x510000000030. Build 997 shows a layer number with each point, build 998 does
// not. With "fg sel" the unselected point is left out, and the others keep the identifiers they
// have in a full scan.
TEST(SimhostSession, ScansDeliverEveryPointWithItsIdentifierAndLayer) {
  struct Case {
    unsigned build;
    const char *argument;
    std::vector<std::string> expected;
  } cases[] = {
      {997,
       "fg",
       {"point id=0x510000000010 layer=1 flags=1 pos=1,2,3",
        "point id=0x510000000020 layer=1 flags=0 pos=4,5,6",
        "point id=0x510000000030 layer=2 flags=1 pos=7,8,9"}},
      {997, "bg", {"point id=0x520000000010 layer=3 flags=0 pos=-1,-2,-3"}},
      {998,
       "fg",
       {"point id=0x510000000010 flags=1 pos=1,2,3",
        "point id=0x510000000020 flags=0 pos=4,5,6",
        "point id=0x510000000030 flags=1 pos=7,8,9"}},
      {998,
       "fg sel",
       {"point id=0x510000000010 flags=1 pos=1,2,3",
        "point id=0x510000000030 flags=1 pos=7,8,9"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.build) + " " + c.argument);
    // A fresh scene for each row, so the host settings and activations of one row cannot reach the
    // next.
    json doc = twoLayerScene();
    doc["host"] = {{"build", c.build}};
    doc["activations"] = {{{"command", "ProbeScan"}, {"argument", c.argument}}};
    simhost::RunOutcome outcome = simhost_test::run(doc);
    EXPECT_EQ(messages(outcome.report["activations"][0]), c.expected);
    // A scan can deliver the right points and still break a rule of the host, so the violations
    // are checked apart from the messages.
    EXPECT_TRUE(outcome.report["activations"][0]["violations"].empty());
  }
}

// Identifiers may be written as hexadecimal strings or as plain numbers, and both forms appear in
// one list here. The value 0xffffffff00000002 uses the upper half of 64 bits, so cutting an
// identifier down to 32 bits anywhere on the way would show in the messages.
TEST(SimhostSession, ExplicitIdentifiersAreHandedOutAndAccepted) {
  json doc = {{"foreground",
               {{"points", {{1, 0, 0}, {2, 0, 0}}},
                {"ids", {"0xffffffff00000002", 0x10}}}},
              {"background",
               {{"points", {{5, 5, 5}}}, {"ids", {"0x1234abcd00000010"}}}},
              {"host", {{"build", 997}}},
              {"activations",
               {{{"command", "ProbeScan"}, {"argument", "fg"}},
                {{"command", "ProbeScan"}, {"argument", "bg"}},
                {{"command", "Shift"}, {"argument", "bg"}}}}};
  simhost::RunOutcome outcome = simhost_test::run(doc);
  const json &records = outcome.report["activations"];
  EXPECT_EQ(messages(records[0]),
            std::vector<std::string>(
                {"point id=0xffffffff00000002 layer=1 flags=1 pos=1,0,0",
                 "point id=0x10 layer=1 flags=1 pos=2,0,0"}));
  EXPECT_EQ(messages(records[1]),
            std::vector<std::string>(
                {"point id=0x1234abcd00000010 layer=2 flags=1 pos=5,5,5"}));
  // Shift with "bg" adds 1 to x in the foreground and 1 to y in the background, so 5,5,5 becomes
  // 5,6,5. The moves arrive only if the host finds its points again by the explicit identifiers.
  EXPECT_EQ(outcome.report["foreground"], json({{2, 0, 0}, {3, 0, 0}}));
  EXPECT_EQ(outcome.report["background"], json({{5, 6, 5}}));
  EXPECT_EQ(outcome.exitCode, 0) << records;
}

TEST(SimhostSession, ExplicitIdentifiersShapedLikeTheHostsOwnNameTheirPoints) {
  // The foreground's explicit identifiers are the host's own for the other
  // point; the background keeps the host's.
  json doc = {{"foreground",
               {{"points", {{1, 0, 0}, {2, 0, 0}}},
                {"ids", {"0x0000510000000020", "0x0000510000000010"}}}},
              {"background", {{"points", {{5, 5, 5}}}}},
              {"host", {{"build", 998}}},
              {"activations",
               {{{"command", "ProbeScan"}, {"argument", "fg"}},
                {{"command", "ProbeScan"}, {"argument", "bg"}}}}};
  simhost::RunOutcome outcome = simhost_test::run(doc);
  const json &records = outcome.report["activations"];
  // The two identifiers are exchanged on purpose: the point at x = 1 must carry ...20 and the one
  // at x = 2 must carry ...10. If the host used its own numbering instead, the two would come out
  // the other way round.
  EXPECT_EQ(
      messages(records[0]),
      std::vector<std::string>({"point id=0x510000000020 flags=1 pos=1,0,0",
                                "point id=0x510000000010 flags=1 pos=2,0,0"}));
  EXPECT_EQ(
      messages(records[1]),
      std::vector<std::string>({"point id=0x520000000010 flags=1 pos=5,5,5"}));
  EXPECT_EQ(outcome.exitCode, 0) << records;
}

TEST(SimhostSession, DoneKeepsOrDiscardsTheMovesAndTheSelection) {
  // Shift moves the selected foreground points (0 and 2) by +1 on x.
  struct Case {
    // The argument tells the fixture how to end its edit. With error=0 the moves stay, and sel=1
    // also clears the selection. With error=4 the points return to their old places and the exit
    // code is 1, yet the record still lists the moves that were asked for. "twice" shifts the same
    // points two times, so x goes from 1 to 3 and from 7 to 9.
    const char *argument;
    json foreground;
    json moves;
    json selected;
    int exitCode;
  } cases[] = {
      {"error=0 sel=0",
       {{2, 2, 3}, {4, 5, 6}, {8, 8, 9}},
       {{{"layer", "foreground"}, {"index", 0}, {"to", {2, 2, 3}}},
        {{"layer", "foreground"}, {"index", 2}, {"to", {8, 8, 9}}}},
       {0, 2},
       0},
      {"error=0 sel=1",
       {{2, 2, 3}, {4, 5, 6}, {8, 8, 9}},
       nullptr,
       json::array(),
       0},
      {"error=4 sel=0",
       {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}},
       {{{"layer", "foreground"}, {"index", 0}, {"to", {2, 2, 3}}},
        {{"layer", "foreground"}, {"index", 2}, {"to", {8, 8, 9}}}},
       {0, 2},
       1},
      {"twice", {{3, 2, 3}, {4, 5, 6}, {9, 8, 9}}, nullptr, {0, 2}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.argument);
    json doc = withActivations(
        twoLayerScene(), {{{"command", "Shift"}, {"argument", c.argument}}});
    simhost::RunOutcome outcome = simhost_test::run(doc);
    EXPECT_EQ(outcome.report["foreground"], c.foreground);
    // A null in the table means that the row does not judge the list of moves, not that the list
    // must be empty.
    if (!c.moves.is_null()) {
      EXPECT_EQ(outcome.report["activations"][0]["moves"], c.moves);
    }
    EXPECT_EQ(outcome.report["selected"]["foreground"], c.selected);
    EXPECT_EQ(outcome.exitCode, c.exitCode);
  }
}

TEST(SimhostSession, BackgroundMovesAreRecordedAsSuch) {
  json doc = withActivations(twoLayerScene(),
                             {{{"command", "Shift"}, {"argument", "bg"}}});
  simhost::RunOutcome outcome = simhost_test::run(doc);
  const json &moves = outcome.report["activations"][0]["moves"];
  // This has to stop the test when it fails, because the next check reads the third element.
  ASSERT_EQ(moves.size(), 3u);
  // The two foreground moves come first. The index of a background move starts again from 0, so it
  // means nothing without the layer beside it; y goes from -2 to -1.
  EXPECT_EQ(
      moves[2],
      json({{"layer", "background"}, {"index", 0}, {"to", {-1, -1, -3}}}));
  EXPECT_EQ(outcome.report["background"], json({{-1, -1, -3}}));
}

TEST(SimhostSession, MovesOfOneActivationAreSeenByTheNext) {
  json doc = withActivations(twoLayerScene(),
                             {{{"command", "Shift"}}, {{"command", "Shift"}}});
  simhost::RunOutcome outcome = simhost_test::run(doc);
  // Point 0 starts at x = 1 and gains 1 in each activation. A second activation that began from
  // the original scene would end at 2 instead of 3.
  EXPECT_EQ(outcome.report["foreground"][0], json({3, 2, 3}));
}

TEST(SimhostSession, WithheldGlobalsAndARefusedSession) {
  json doc = twoLayerScene();
  // These names are withheld from the module. The messages below follow the order in which the
  // fixture asks, not the order of this list.
  doc["host"] = {{"missingGlobals", {"LWM: State Query 3", "Product Info"}}};
  doc["activations"] = {{{"command", "Globals"}}};
  simhost::RunOutcome outcome = simhost_test::run(doc);
  // This refers into outcome.report, which is replaced further down, so it must not be read after
  // the next run is assigned to outcome.
  const json &record = outcome.report["activations"][0];
  EXPECT_EQ(messages(record),
            std::vector<std::string>(
                {"Product Info: missing", "LWM: State Query 3: missing",
                 "Host Display Info: present", "LWPanelServices: present",
                 "No Such Global: missing", "window set", "bytes \xff\xfe"}))
      << "panel services present once simhost/panels.cpp is real";
  // The report with a non-UTF-8 text still turns into text.
  EXPECT_NO_THROW(simhost::reportText(outcome.report));

  // Assigning the whole "host" object drops the withheld globals of the step before, so the
  // refusal is the only thing that differs from a normal host. The refused session gives the
  // result 2, and "done" stays null because no edit was opened.
  doc["host"] = {{"refuseEdit", true}};
  doc["activations"] = {{{"command", "Shift"}}};
  outcome = simhost_test::run(doc);
  EXPECT_EQ(outcome.report["activations"][0]["result"], 2);
  EXPECT_EQ(outcome.report["activations"][0]["editBegin"], 2);
  EXPECT_EQ(outcome.report["activations"][0]["done"], nullptr);
  EXPECT_EQ(outcome.exitCode, 1);

  // This again replaces the host settings, so the edit is no longer refused, while the Shift
  // activation stays. A null "editBegin", where the refusal gave 2, shows that the module gave up
  // before it asked for a session.
  doc["host"] = {{"missingGlobals", {"Info Messages 2"}}};
  outcome = simhost_test::run(doc);
  EXPECT_EQ(outcome.report["activations"][0]["editBegin"], nullptr);
  EXPECT_EQ(outcome.exitCode, 1);
}

TEST(SimhostSession, AllocationLimitMakesLargeAllocationsFail) {
  // 1 GiB is within reach normally (its pages are never touched) and out of
  // reach with 64 MiB to spare.
  json doc = {
      {"activations", {{{"command", "Allocate"}, {"argument", "1073741824"}}}}};
  // The copy is taken before the limit is set, so the original document stays without one and can
  // serve for the second run.
  json limited = doc;
  limited["host"] = {{"allocationLimit", 64 << 20}};
  simhost::RunOutcome outcome = simhost_test::run(limited);
  // The limit of 64 << 20 is 67108864 bytes, a sixteenth of the 1073741824 asked for. A refused
  // request is an ordinary answer to the module, so no violation may be recorded for it.
  EXPECT_EQ(messages(outcome.report["activations"][0])[0], "refused");
  EXPECT_TRUE(outcome.report["activations"][0]["violations"].empty())
      << outcome.report["activations"][0]["violations"];
  // The limit ends with the activation.
  outcome = simhost_test::run(doc);
  EXPECT_EQ(messages(outcome.report["activations"][0])[0], "allocated");
}

TEST(SimhostSession, ReportHoldsNonFiniteAndSignedZeroCoordinates) {
  // JSON has no numbers for these three values, so they are written as strings both here and in
  // the report. Nothing may be selected: Shift would add 1 to x and turn the -0.0 under test into
  // 1.
  json doc = {{"foreground",
               {{"points", {{"nan", "inf", "-inf"}, {-0.0, 0.0, 1e-300}}},
                {"selected", "none"}}},
              {"activations", {{{"command", "Shift"}}}}};
  simhost::RunOutcome outcome = simhost_test::run(doc);
  std::string text = simhost::reportText(outcome.report, -1);
  // The fragment has no blanks or line breaks, so it matches only the compact form of the report
  // that the -1 asks for.
  EXPECT_NE(text.find("[\"nan\",\"inf\",\"-inf\"],[-0.0,0.0,1e-300]"),
            std::string::npos)
      << text;
  json back = json::parse(text);
  // Since -0.0 and 0.0 compare equal, only the sign bit can tell whether the sign survived the way
  // through text and back.
  EXPECT_TRUE(std::signbit(back["foreground"][1][0].get<double>()));
}

}  // namespace
