// Reading scenario documents: what a good one turns into, and that every
// bad one is refused with a message that begins with the key at fault.
#include <gtest/gtest.h>

#include <cmath>

#include "simhost/scenario.h"
#include "simhost_support.h"

namespace {

using nlohmann::json;
using simhost::InputError;
using simhost::parseScenario;

// Passed as the second argument of parseScenario, the directory that a layer's "obj" name is
// looked up in. The tests need tiny_fg.obj to exist there and no-such.obj not to. QL_SOURCE_DIR
// has to be defined as a string by the build.
const std::filesystem::path kExamples =
    std::filesystem::path(QL_SOURCE_DIR) / "examples";

// The smallest document that parses: the empty object is refused with "activations: missing",
// while an empty list of activations is enough. Rows built on it therefore fail for the key they
// add and not for something left out.
json minimal() { return {{"activations", json::array()}}; }

// Takes the document by value and returns the changed copy, so calls can be nested to set two
// keys, as the rows that need both activations and variants do.
json with(json doc, const json::json_pointer &at, json value) {
  // Indexing a json object by pointer creates the key if it is absent and otherwise overwrites it.
  // That lets one helper both add a misspelt "nmae" and replace the empty "activations" list.
  doc[at] = std::move(value);
  return doc;
}

// Some rows also fix which fault wins. The activation holding only "dialg" lacks a command too,
// yet the unknown key is what gets reported; beside "reload", "command" itself counts as unknown.
// Numbers are tried just past their limits: build 4096 where 4095 is the largest, and 3000000000,
// which does not fit a 32-bit int. List positions in keys count from 0, so a fault in the third
// activation reads activations[2].
TEST(SimhostScenarioParse, BadDocumentsNameTheirKey) {
  // Identifiers are compared by value and across layers: "0x20" in the first foreground layer and
  // the number 32 in the second are the same one. Points without "ids" take part too. In the row
  // with 0x0000520000000010 the background gives none, and the clash is with the identifier its
  // point 0 received by default.
  struct Case {
    json doc;
    // May stop early where the rest of the wording is not pinned. The row for the script
    // "key=7,frob,ok" checks just the key and its colon.
    std::string message;  // the error must begin with this
  } cases[] = {
      {json::array(), "scenario: expected an object"},
      {json::object(), "activations: missing"},
      {with(minimal(), "/nmae"_json_pointer, "x"), "nmae: unknown key"},
      {with(minimal(), "/activations"_json_pointer, json::object()),
       "activations: expected a list"},
      {with(minimal(), "/activations"_json_pointer,
            {{{"command", "A"}}, {{"command", "B"}}, {{"dialg", "ok"}}}),
       "activations[2].dialg: unknown key"},
      {with(minimal(), "/activations"_json_pointer, {json::object()}),
       "activations[0].command: missing"},
      {with(minimal(), "/activations"_json_pointer, {{{"command", 3}}}),
       "activations[0].command: expected a text"},
      {with(minimal(), "/activations"_json_pointer,
            {{{"command", "A"}, {"argument", 0.5}}}),
       "activations[0].argument: expected a text"},
      {with(minimal(), "/activations"_json_pointer,
            {{{"command", "A"}, {"dialog", 7}}}),
       "activations[0].dialog: expected a script"},
      {with(minimal(), "/activations"_json_pointer,
            {{{"command", "A"}, {"dialog", {"ok", 1}}}}),
       "activations[0].dialog[1]: expected a text"},
      {with(minimal(), "/activations"_json_pointer,
            {{{"command", "A"}, {"dialog", "key=7,frob,ok"}}}),
       "activations[0].dialog: "},
      {with(minimal(), "/activations"_json_pointer,
            {{{"reload", true}, {"command", "A"}}}),
       "activations[0].command: unknown key"},
      {with(minimal(), "/activations"_json_pointer, {{{"reload", false}}}),
       "activations[0].reload: only true"},
      {with(minimal(), "/activations"_json_pointer,
            {{{"command", "A"}, {"expect", {{"resutl", 0}}}}}),
       "activations[0].expect.resutl: unknown key"},
      {with(minimal(), "/host"_json_pointer, {{"build", 4096}}),
       "host.build: expected an integer from 0 to 4095"},
      {with(minimal(), "/host"_json_pointer, {{"build", "2800"}}),
       "host.build: expected an integer"},
      {with(minimal(), "/host"_json_pointer, {{"bulid", 2800}}),
       "host.bulid: unknown key"},
      {with(minimal(), "/host"_json_pointer,
            {{"missingGlobals", {"Info Messages 2", "Info Messages"}}}),
       "host.missingGlobals[1]: unknown global \"Info Messages\""},
      {with(minimal(), "/host"_json_pointer, {{"refuseEdit", 1}}),
       "host.refuseEdit: expected true or false"},
      {with(minimal(), "/host"_json_pointer,
            {{"pointCounts", {{"foreground", {{"al", 3}}}}}}),
       "host.pointCounts.foreground.al: unknown key"},
      {with(minimal(), "/host"_json_pointer,
            {{"pointCounts", {{"background", {{"all", 3000000000LL}}}}}}),
       "host.pointCounts.background.all: expected an integer"},
      {with(minimal(), "/host"_json_pointer, {{"allocationLimit", -1}}),
       "host.allocationLimit: expected a number of bytes"},
      {with(minimal(), "/host"_json_pointer,
            {{"refuseControls", {"PercentCtl"}}}),
       "host.refuseControls[0]: unknown control type"},
      {with(minimal(), "/host"_json_pointer, {{"desktop", {1920}}}),
       "host.desktop: expected [width, height]"},
      {with(minimal(), "/foreground"_json_pointer, 5),
       "foreground: expected a layer"},
      {with(minimal(), "/foreground"_json_pointer, json::object()),
       "foreground: a layer needs points or obj"},
      {with(minimal(), "/foreground"_json_pointer,
            {{"points", json::array()}, {"obj", "tiny_fg.obj"}}),
       "foreground: give either points or obj"},
      {with(minimal(), "/foreground"_json_pointer,
            {{{"points", {{0, 0, 0}}}}, {{"points", {{0, 0}}}}}),
       "foreground[1].points[0]: expected [x, y, z]"},
      {with(minimal(), "/background"_json_pointer,
            {{"points", {{0, 0, "NaN"}}}}),
       "background.points[0][2]: expected a number or \"nan\""},
      {with(minimal(), "/foreground"_json_pointer,
            {{"points", {{0, 0, 0}}}, {"selected", {1}}}),
       "foreground.selected[0]: index 1 is out of range: the layer has 1 "
       "points"},
      {with(minimal(), "/foreground"_json_pointer,
            {{"points", {{0, 0, 0}, {1, 1, 1}}}, {"selected", "0-2"}}),
       "foreground.selected: index 2 is out of range"},
      {with(minimal(), "/foreground"_json_pointer,
            {{"points", {{0, 0, 0}}}, {"selected", "some"}}),
       "foreground.selected: \"some\" is not an index"},
      {with(minimal(), "/foreground"_json_pointer,
            {{"points", {{0, 0, 0}}}, {"ids", {"0x1", "0x2"}}}),
       "foreground.ids: expected 1 identifiers"},
      {with(minimal(), "/foreground"_json_pointer,
            {{"points", {{0, 0, 0}}}, {"ids", {"0x"}}}),
       "foreground.ids[0]: expected a point identifier"},
      {with(minimal(), "/foreground"_json_pointer,
            {{"points", {{0, 0, 0}}}, {"ids", {0}}}),
       "foreground.ids[0]: a point identifier must not be null"},
      {with(minimal(), "/foreground"_json_pointer,
            {{{"points", {{0, 0, 0}}}, {"ids", {"0x20"}}},
             {{"points", {{0, 0, 0}}}, {"ids", {32}}}}),
       "foreground[1].ids[0]: identifier 0x0000000000000020 is already the "
       "one of foreground point 0"},
      {with(with(minimal(), "/foreground"_json_pointer,
                 {{"points", {{0, 0, 0}}}, {"ids", {"0x0000520000000010"}}}),
            "/background"_json_pointer, {{"points", {{0, 0, 0}}}}),
       "foreground.ids[0]: identifier 0x0000520000000010 is already the one "
       "of background point 0"},
      {with(minimal(), "/foreground"_json_pointer, {{"obj", "no-such.obj"}}),
       "foreground.obj: cannot read"},
      {with(minimal(), "/expect"_json_pointer, {{"exitcode", 0}}),
       "expect.exitcode: unknown key"},
      {with(minimal(), "/expect"_json_pointer, {{"exitCode", 9}}),
       "expect.exitCode: expected an integer from 0 to 3"},
      {with(minimal(), "/expect"_json_pointer,
            {{"selected", {{"fg", json::array()}}}}),
       "expect.selected.fg: unknown key"},
      {with(minimal(), "/windowsDiffers"_json_pointer,
            {{{"path", "activations/0"}, {"why", "x"}}}),
       "windowsDiffers[0].path: \"activations/0\" is not a JSON pointer"},
      {with(minimal(), "/windowsDiffers"_json_pointer,
            {{{"path", "/activations/0"}}}),
       "windowsDiffers[0].why: missing"},
      {with(minimal(), "/host"_json_pointer, {{"failSetClipboardData", 1}}),
       "host.failSetClipboardData: expected true or false"},
      {with(minimal(), "/variants"_json_pointer, json::array()),
       "variants: expected a list of variants"},
      {with(minimal(), "/variants"_json_pointer, {{{"hots", json::object()}}}),
       "variants[0].hots: unknown key"},
      {with(minimal(), "/variants"_json_pointer,
            {{{"host", {{"build", 997}}}}, {{"host", {{"build", 5000}}}}}),
       "variants[1].host.build: expected an integer from 0 to 4095"},
      {with(minimal(), "/variants"_json_pointer, {{{"host", 997}}}),
       "variants[0].host: expected an object"},
      {with(minimal(), "/variants"_json_pointer,
            {{{"name", "old"}}, {{"name", "old"}}}),
       "variants[1].name: \"old\" names an earlier variant too"},
      {with(minimal(), "/variants"_json_pointer, {{{"name", ""}}}),
       "variants[0].name: must not be empty"},
      {with(minimal(), "/variants"_json_pointer,
            {{{"activations", {json::object()}}}}),
       "variants[0].activations: has 1 entries; the scenario has 0"},
      {with(with(minimal(), "/activations"_json_pointer, {{{"reload", true}}}),
            "/variants"_json_pointer,
            {{{"activations", {{{"expect", json::object()}}}}}}),
       "variants[0].activations[0].expect: a reload makes no record"},
      {with(with(minimal(), "/activations"_json_pointer, {{{"command", "A"}}}),
            "/variants"_json_pointer,
            {{{"activations", {{{"expect", {{"dialog", 1}}}}}}}}),
       "variants[0].activations[0].expect.dialog: unknown key"},
      {with(with(minimal(), "/activations"_json_pointer, {{{"command", "A"}}}),
            "/variants"_json_pointer,
            {{{"activations", {{{"dialog", "ok"}}}}}}),
       "variants[0].activations[0].dialog: unknown key"},
      {with(minimal(), "/variants"_json_pointer,
            {{{"expect", {{"exitCode", 4}}}}}),
       "variants[0].expect.exitCode: expected an integer from 0 to 3"},
  };
  // The checks in this loop are non-fatal, so one run lists every row whose message is wrong
  // instead of stopping at the first.
  for (const Case &c : cases) {
    // Only InputError counts as a refusal. Another exception type would leave the loop and fail
    // the test with the later rows unchecked.
    try {
      parseScenario(c.doc, kExamples);
      // Reached only if parsing returned normally. The document is printed because rows carry no
      // name to find them by.
      ADD_FAILURE() << "accepted: " << c.doc.dump();
    } catch (const InputError &error) {
      // Compares just the first c.message.size() characters. substr clamps the length, so a
      // message shorter than expected compares unequal and does not throw.
      EXPECT_EQ(std::string(error.what()).substr(0, c.message.size()),
                c.message)
          << "document: " << c.doc.dump();
    }
  }
}

TEST(SimhostScenarioParse, DefaultsAndTheSceneAGoodDocumentGives) {
  // Has no "host" key, so the host values checked below are defaults. The non-finite coordinates
  // are written as texts because JSON has no numbers for them, and -0.0 is a double literal
  // because an integer -0 would lose its sign.
  json doc = {
      {"name", "demo"},
      {"foreground",
       {{{"points", {{1, 2, 3}, {"nan", "inf", "-inf"}}}, {"selected", "1"}},
        {{"points", {{-0.0, 0, 0}}}, {"selected", "none"}}}},
      {"background", {{"points", {{5, 5, 5}}}}},
      {"activations",
       {{{"command", "Quorline"}, {"dialog", {"key=7", "ok"}}},
        {{"reload", true}},
        {{"command", "EseBGConform"}, {"argument", "0.25"}}}},
      {"windowsDiffers",
       {{{"path", "/activations/0/dialogs/0/x"},
         {"why", "the desktop is the system's"}}}}};
  simhost::Scenario s = parseScenario(doc, kExamples);
  EXPECT_EQ(s.name, "demo");
  // The build a scenario gets when it names none.
  EXPECT_EQ(s.host.build, 2800u);
  EXPECT_TRUE(s.host.backgroundLayer) << "a background key implies a layer";
  EXPECT_EQ(s.host.desktopWidth, 1920);
  EXPECT_EQ(s.host.desktopHeight, 1080);
  // Points of all layers of one side lie in one flat array: two from the first layer and one from
  // the second make 3. Fatal, because the lines below index up to positions[2].
  ASSERT_EQ(s.scene.foreground.size(), 3u);
  EXPECT_EQ(s.scene.foreground.layers.size(), 2u);
  // Layer numbers start at 1 and run on from foreground to background: the foreground layers are 1
  // and 2, so the single background layer is 3.
  EXPECT_EQ(s.scene.foreground.layers[1].number, 2);
  EXPECT_EQ(s.scene.background.layers[0].number, 3);
  // One flag per point, in the order of the flat array. "1" is an index within its own layer and
  // gives 0, 1; "none" gives 0 for the second layer's point.
  EXPECT_EQ(s.scene.foreground.selected, std::vector<unsigned char>({0, 1, 0}));
  // The background layer has no "selected" key, and its point comes out selected: leaving the key
  // out is not the same as "none".
  EXPECT_EQ(s.scene.background.selected, std::vector<unsigned char>({1}));
  // NaN is unequal even to itself, so it needs isnan where the infinity below can be compared
  // directly.
  EXPECT_TRUE(std::isnan(s.scene.foreground.positions[1][0]));
  EXPECT_EQ(s.scene.foreground.positions[1][2], -INFINITY);
  // -0.0 == 0.0 holds, so only the sign bit can show that the minus survived.
  EXPECT_TRUE(std::signbit(s.scene.foreground.positions[2][0]));
  ASSERT_EQ(s.activations.size(), 3u);
  // An absent argument stays without a value, which keeps it distinct from an empty text.
  EXPECT_FALSE(s.activations[0].argument.has_value());
  // A dialog given as a list is joined with commas into the same script text that the
  // single-string form would hold.
  EXPECT_EQ(s.activations[0].dialogText, "key=7,ok");
  EXPECT_TRUE(s.activations[1].reload);
  EXPECT_EQ(s.activations[2].argument, "0.25");
  ASSERT_EQ(s.windowsDiffers.size(), 1u);
  EXPECT_EQ(s.windowsDiffers[0].path, "/activations/0/dialogs/0/x");
}

// A variant is the scenario on another host: its host keys over the
// scenario's, its expectations over the scenario's (objects merge key by
// key; anything else, null and lists included, replaces).
TEST(SimhostScenarioParse, VariantsLayTheirKeysOverTheScenarios) {
  // Entries in a variant's "activations" pair with the scenario's by position, so the empty object
  // keeps the place of the reload, which can have no expectation. The first variant overrides
  // something at each level; the second changes one host key, to show what is inherited.
  json doc = {
      {"host",
       {{"build", 2600}, {"pointCounts", {{"foreground", {{"all", 5}}}}}}},
      {"activations",
       {{{"command", "A"},
         {"expect",
          {{"done", {{"error", 0}, {"selection", 1}}},
           {"moves", {{{"index", 0}}}},
           {"clipboard", "x"}}}},
        {{"reload", true}},
        {{"command", "B"}}}},
      {"expect", {{"exitCode", 0}, {"foreground", {{1, 2, 3}}}}},
      {"variants",
       {{{"name", "old"},
         {"host",
          {{"build", 997},
           {"pointCounts", {{"foreground", {{"selected", 1}}}}},
           {"backgroundLayer", true}}},
         {"activations",
          {{{"expect",
             {{"done", {{"error", 4}}},
              {"moves", json::array()},
              {"clipboard", nullptr}}}},
           json::object(),
           {{"expect", {{"result", 2}}}}}},
         {"expect", {{"exitCode", 1}}}},
        {{"host", {{"refuseEdit", true}}}}}}};
  simhost::Scenario s = parseScenario(doc, kExamples);
  ASSERT_EQ(s.variants.size(), 2u);
  const simhost::Variant &old = s.variants[0];
  EXPECT_EQ(old.name, "old");
  EXPECT_EQ(old.host.build, 997u);
  // The scenario gives only "all" and the variant only "selected", two levels down. Both values
  // survive only if the merge descends into pointCounts and foreground; replacing either object
  // whole would lose the 5.
  EXPECT_EQ(old.host.foregroundCounts.all, 5);
  EXPECT_EQ(old.host.foregroundCounts.selected, 1);
  // The host keys are also kept as JSON beside the parsed host.
  EXPECT_EQ(old.hostKeys["build"], 997);
  ASSERT_EQ(old.activationExpect.size(), 3u);
  // "error" goes from 0 to 4 while "selection" stays 1, the empty list replaces the one-entry
  // list, and null is stored as a value. This differs from a JSON merge patch, where null would
  // delete "clipboard".
  EXPECT_EQ(old.activationExpect[0],
            json({{"done", {{"error", 4}, {"selection", 1}}},
                  {"moves", json::array()},
                  {"clipboard", nullptr}}));
  // The reload keeps its slot with a null expectation, so indexes still line up with the
  // activations.
  EXPECT_TRUE(old.activationExpect[1].is_null());
  // The scenario expects nothing of its third activation, so the variant's keys stand alone.
  EXPECT_EQ(old.activationExpect[2], json({{"result", 2}}));
  // Only exitCode is overridden; the foreground points come from the scenario.
  EXPECT_EQ(old.expect, json({{"exitCode", 1}, {"foreground", {{1, 2, 3}}}}));
  // A variant that shows a background layer gets one, if empty.
  EXPECT_EQ(s.scene.background.layers.size(), 1u);

  const simhost::Variant &refusing = s.variants[1];
  EXPECT_EQ(refusing.name, "{\"refuseEdit\":true}") << "named for its keys";
  // 2600 is the scenario's build, neither the default 2800 nor the 997 of the variant before it:
  // each variant is laid over the scenario and not over its neighbour.
  EXPECT_EQ(refusing.host.build, 2600u);
  EXPECT_TRUE(refusing.host.refuseEdit);
  // The scene belongs to the scenario and now holds an empty background layer for the first
  // variant's sake, but that does not switch the layer on for this host.
  EXPECT_FALSE(refusing.host.backgroundLayer);
  // The expectations are filled in even where the variant has no "activations" key, so a reader of
  // the variant need not fall back to the scenario.
  EXPECT_EQ(refusing.activationExpect[0], s.activations[0].expect);
  EXPECT_EQ(refusing.expect, s.expect);
}

TEST(SimhostScenarioParse, ObjLayersAreReadBesideTheScenario) {
  // Ranges include both ends: "0-2" selects points 0, 1 and 2, and would be refused if the file
  // held fewer than three.
  json doc = {{"foreground", {{"obj", "tiny_fg.obj"}, {"selected", "0-2"}}},
              {"activations", json::array()}};
  simhost::Scenario s = parseScenario(doc, kExamples);
  // A lower bound, so the example file may gain points without breaking this test. Fatal, because
  // selected[0] is read next.
  ASSERT_GE(s.scene.foreground.size(), 3u);
  EXPECT_EQ(s.scene.foreground.selected[0], 1);
  // A foreground layer alone does not imply a background one.
  EXPECT_FALSE(s.host.backgroundLayer);
}

// JSON parsers commonly read a bare -0 as the integer 0 and drop the sign, whereas -0.0 and -0e0
// are read as floating point and keep it. The test goes through a file because the difference
// exists only in the JSON text.
TEST(SimhostScenarioParse, FilesKeepTheSignOfABareMinusZero) {
  simhost_test::ScratchDir dir("parse");
  simhost_test::writeFile(
      dir / "zero.json",
      "{\"foreground\": {\"points\": [[-0, 0, -0.0]]},\n"
      " \"expect\": {\"foreground\": [[-0, -0e0, \"-0\"]]},\n"
      " \"activations\": []}\n");
  simhost::Scenario s = simhost::loadScenarioFile(dir / "zero.json");
  EXPECT_EQ(s.name, "zero") << "the file's stem names it";
  EXPECT_TRUE(std::signbit(s.scene.foreground.positions[0][0]));
  // The plain 0 beside it must stay positive, so the sign comes from the text and is not given to
  // every zero.
  EXPECT_FALSE(std::signbit(s.scene.foreground.positions[0][1]));
  EXPECT_TRUE(std::signbit(s.scene.foreground.positions[0][2]));
  // Expectations stay JSON after loading, and the sign has to survive there as well as in the
  // parsed points.
  EXPECT_TRUE(std::signbit(s.expect["foreground"][0][0].get<double>()));
  // Inside quotes the same two characters are not a number and must come through unchanged.
  EXPECT_EQ(s.expect["foreground"][0][2], "-0") << "texts are left alone";
}

TEST(SimhostScenarioParse, FileErrorsGiveTheFileAndLine) {
  simhost_test::ScratchDir dir("parse-errors");
  // The stray comma follows four spaces on the third line, hence 3:5 with both counted from 1. The
  // bare -0 ahead of it checks that its special handling does not shift the reported position.
  simhost_test::writeFile(dir / "syntax.json",
                          "{\n  \"activations\": [-0,\n    ,]\n}\n");
  // Valid JSON with a bad key: the message then gives the file and the key, with no line number.
  simhost_test::writeFile(dir / "key.json", "{\"activations\": [], \"x\": 1}");
  struct Case {
    std::string file;
    std::string part;
  } cases[] = {
      {"syntax.json", "syntax.json:3:5: not valid JSON"},
      {"key.json", "key.json: x: unknown key"},
      {"absent.json", "cannot read"},
  };
  // absent.json is deliberately not written above, so its row exercises the failure to open a
  // file.
  for (const Case &c : cases) {
    try {
      simhost::loadScenarioFile(dir / c.file);
      ADD_FAILURE() << c.file << " accepted";
    } catch (const InputError &error) {
      // Searches anywhere in the message, since the scratch directory's path may stand before the
      // file name.
      EXPECT_NE(std::string(error.what()).find(c.part), std::string::npos)
          << error.what();
    }
  }
}

}  // namespace
