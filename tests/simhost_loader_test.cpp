// Loading module files: what the host refuses, and what it reads from a
// module it accepts.
#include <gtest/gtest.h>

#include "simhost/errors.h"
#include "simhost/loader.h"
#include "simhost_support.h"

namespace {

using simhost::ModuleError;
using simhost::ModuleLibrary;
using simhost_test::fixture;

// Tests what ModuleLibrary accepts as a module file and what it reads from one, then how a
// scenario run uses it. loadError turns a refusal into its text and gives "(loaded)" on success,
// which holds none of the expected parts and so fails the check. The later tests run whole
// scenarios, watching a counter kept in the module's statics to tell when the module was loaded
// anew.
std::string loadError(const std::filesystem::path &file) {
  try {
    ModuleLibrary library(file);
  } catch (const ModuleError &error) {
    return error.what();
  }
  return "(loaded)";
}

TEST(SimhostLoader, RefusesFilesThatAreNotModules) {
  simhost_test::ScratchDir dir("loader");
  simhost_test::writeFile(dir / "text.p", "v 1 2 3\n");
  simhost_test::writeFile(dir / "empty.p", "");
  struct Case {
    std::filesystem::path file;
    std::string part;
  } cases[] = {
      {dir / "missing.p", "module file not found"},
      {dir / "text.p", "is not a module"},
      {dir / "empty.p", "is not a module"},
      {dir.path(), "not a regular file"},
      {fixture("badsync"),
       "wrong synchronisation word 0x12345678 in _mod_descrip (expected "
       "0x04121994)"},
  };
  // Each refusal must give its reason and also name the file.
  for (const Case &c : cases) {
    std::string error = loadError(c.file);
    EXPECT_NE(error.find(c.part), std::string::npos) << c.file << ": " << error;
    EXPECT_NE(error.find(c.file.string()), std::string::npos) << error;
  }
}

TEST(SimhostLoader, ReadsTheServerTableUpToItsEndRecord) {
  // The end record itself is not counted among the 7 servers. The startup value is a pointer that
  // carries the plain number 4, so it is compared as an integer.
  ModuleLibrary library(fixture("probe"));
  EXPECT_EQ(library.descriptor().sysSync, QL_MODULE_SYNC_WORD);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(library.startupValue()), 4u);
  ASSERT_EQ(library.servers().size(), 7u);
  const simhost::ServerInfo *shift = library.find("Shift");
  ASSERT_NE(shift, nullptr);
  EXPECT_EQ(shift->className, "CommandSequence");
  ASSERT_EQ(shift->tags.size(), 2u);
  EXPECT_EQ(shift->tags[1].first, "Probe");
  EXPECT_EQ(shift->tags[1].second, 0x20000u);
  EXPECT_EQ(library.find("Nothing"), nullptr);
}

TEST(SimhostLoader, UnknownOrNonCommandServersAreInputErrors) {
  struct Case {
    std::string command;
    std::string part;
  } cases[] = {
      {"Shfit",
       "activations[1].command: unknown command \"Shfit\"; the "
       "module offers ProbeCounts, ProbeScan, Shift"},
      {"NotACommand", "is a \"MeshDataEdit\" server"},
  };
  // The faulty command stands second, after a valid one, so the path in the message must read
  // activations[1]. NotACommand is in the module's table, but under another class, and gets a
  // different message from a name that is not found. Both faults leave run() as an InputError
  // instead of becoming violations in a report.
  for (const Case &c : cases) {
    nlohmann::json doc = {
        {"activations", {{{"command", "Count"}}, {{"command", c.command}}}}};
    try {
      simhost_test::run(doc);
      ADD_FAILURE() << c.command << " ran";
    } catch (const simhost::InputError &error) {
      EXPECT_NE(std::string(error.what()).find(c.part), std::string::npos)
          << error.what();
    }
  }
}

TEST(SimhostLoader, ReloadStartsTheModulesStaticsOver) {
  nlohmann::json doc = {{"activations",
                         {{{"command", "Count"}},
                          {{"command", "Count"}},
                          {{"reload", true}},
                          {{"command", "Count"}}}}};
  // Four entries give three records, so records[2] belongs to the fourth entry, the first Count
  // after the reload. Its count is 1 again, where a module still loaded would say 3.
  simhost::RunOutcome outcome = simhost_test::run(doc);
  const auto &records = outcome.report["activations"];
  ASSERT_EQ(records.size(), 3u) << "a reload makes no record";
  EXPECT_EQ(simhost_test::messages(records[0])[0], "count=1");
  EXPECT_EQ(simhost_test::messages(records[1])[0], "count=2");
  EXPECT_EQ(simhost_test::messages(records[2])[0], "count=1");
  EXPECT_EQ(outcome.exitCode, 0) << outcome.report.dump(2);
}

TEST(SimhostLoader, StaticsLastWhileLoadedAndStartOverPerRun) {
  // Two scenarios load the module separately; within one it stays loaded.
  nlohmann::json doc = {
      {"activations", {{{"command", "Count"}}, {{"command", "Count"}}}}};
  // This run leaves the counter at 2. Had the module stayed loaded, the second run would begin at
  // count=3; it must begin at 1 and reach 2 within its own activations.
  simhost::RunOutcome first = simhost_test::run(doc);
  simhost::RunOutcome second = simhost_test::run(doc);
  EXPECT_EQ(simhost_test::messages(second.report["activations"][0])[0],
            "count=1");
  EXPECT_EQ(simhost_test::messages(second.report["activations"][1])[0],
            "count=2");
}

}  // namespace
