// The validator's own pieces that its end-to-end check (checks/validate.sh)
// reaches only in passing: case-name globs, the export table read from a
// module file, and one case judged in this process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "simhost/errors.h"
#include "simhost/exports.h"
#include "simhost/validate.h"
#include "simhost_support.h"

namespace {

using simhost::validate::matchesPatterns;

// Tests the validator from the choice of cases to the verdict on one. Name patterns are compared
// with a table of expected answers, and module files are read for the names they export, including
// files that are no module at all. The catalogue is then built for two servers and searched for
// each pairing of the listed families with them. The last test runs single cases by name against a
// fixture module and checks both the status and the reason. Apart from the table rows within a
// test, nothing is carried from one check to the next.
TEST(SimhostValidate, CaseNamesMatchCommaSeparatedGlobs) {
  struct Case {
    const char *name;
    // A pattern has to cover the whole name, so "ledger.Quorline" does not match a name that goes
    // on with ".cancel". An empty text lets every name through, while ",," holds only empty
    // patterns and matches none here. For "aXbYb" against "a*b" the star must reach past the first
    // b, or the final "Yb" would be left over.
    const char *patterns;
    bool matches;
  } cases[] = {
      {"ledger.Quorline.cancel", "", true},
      {"ledger.Quorline.cancel", "ledger.*", true},
      {"ledger.Quorline.cancel", "*.cancel", true},
      {"ledger.Quorline.cancel", "scan.*,*.Quorline.*", true},
      {"ledger.Quorline.cancel", "scan.*,globals.*", false},
      {"ledger.Quorline.cancel", "ledger.Quorline", false},
      {"scan.Quorline.delivers-n+1", "scan.*.delivers-n?1", true},
      {"scan.Quorline.delivers-n", "scan.*.delivers-n?1", false},
      {"load", "*", true},
      {"load", ",,", false},
      {"a*b", "a*b", true},
      {"aXbYb", "a*b", true},
      {"aXbY", "a*b", false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(matchesPatterns(c.name, c.patterns), c.matches)
        << c.name << " against \"" << c.patterns << "\"";
}

TEST(SimhostValidate, ReadsTheExportTableOfAModuleFile) {
  EXPECT_EQ(simhost::exportedNames(QL_MODULE_PATH),
            std::vector<std::string>{"_mod_descrip"});
  EXPECT_EQ(simhost::exportedNames(simhost_test::fixture("hostile")),
            std::vector<std::string>{"_mod_descrip"});
  simhost_test::ScratchDir dir("exports");
  simhost_test::writeFile(dir / "text.p", "v 1 2 3\n");
  // Six bytes that start like an ELF file and then end. The literal is split after \x7f because a
  // hexadecimal escape takes in as many hex digits as follow, and the E would become part of it.
  simhost_test::writeFile(dir / "cut.p", std::string("\x7f"
                                                     "ELF\x02\x01",
                                                     6));
  // The third name is never written to the folder, so a file that cannot be opened must raise the
  // same error type as one with the wrong content.
  for (const char *name : {"text.p", "cut.p", "missing.p"})
    EXPECT_THROW(simhost::exportedNames(dir / name), simhost::InputError)
        << name;
}

TEST(SimhostValidate, EveryServerGetsEveryFamilyInOneOrder) {
  const std::vector<simhost::validate::CaseSpec> specs =
      simhost::validate::catalogue({"Quorline", "Other"});
  // This has to stop the test when it fails, since front() on an empty vector is undefined.
  ASSERT_FALSE(specs.empty());
  EXPECT_EQ(specs.front().name, "load");
  for (const char *family : {"globals", "ledger", "scan", "alloc", "coords",
                             "dialog-fuzz", "repeat", "ids"})
    for (const char *server : {"Quorline", "Other"}) {
      bool found = false;
      for (const auto &spec : specs)
        found = found || (spec.family == family && spec.server == server);
      EXPECT_TRUE(found) << family << " for " << server;
    }
  // Names are unique: --cases and --report name one case each.
  for (std::size_t i = 0; i < specs.size(); ++i)
    for (std::size_t j = i + 1; j < specs.size(); ++j)
      EXPECT_NE(specs[i].name, specs[j].name);
}

TEST(SimhostValidate, JudgesOneCaseThroughTheHost) {
  simhost::validate::CaseSettings settings;
  settings.module = simhost_test::fixture("hostile");
  settings.seed = 1;
  // The same fixture command can pass one case and fail another. MovesUnselected fails with one
  // point selected but passes with all of them selected, as no unselected point is left to move.
  // LeaksOnCancel passes its alloc case and is caught only by the ledger case that cancels.
  struct Case {
    const char *name;
    simhost::validate::Status status;
    const char *reasonPart;
  } cases[] = {
      {"ledger.DoneTwice.all-selected", simhost::validate::Status::kFailed,
       "done called a second time"},
      {"ledger.MovesUnselected.one-selected",
       simhost::validate::Status::kFailed,
       "moved unselected foreground point 0"},
      {"ledger.MovesUnselected.all-selected",
       simhost::validate::Status::kPassed, ""},
      {"alloc.LeaksOnCancel", simhost::validate::Status::kPassed,
       "1 allocation call(s), each failed in turn"},
      {"ledger.LeaksOnCancel.cancel", simhost::validate::Status::kFailed,
       "leaked 1 heap block(s)"},
  };
  for (const Case &c : cases) {
    const simhost::validate::CaseResult result =
        simhost::validate::runCase(c.name, settings);
    EXPECT_EQ(result.status, c.status) << c.name << ": " << result.reason;
    // An empty reasonPart is found in any string, so that row judges the status alone.
    EXPECT_NE(result.reason.find(c.reasonPart), std::string::npos)
        << c.name << ": " << result.reason;
  }
  // A case that cannot be run raises InputError instead of coming back as a failed result, which
  // keeps a mistyped name apart from a faulty module.
  EXPECT_THROW(simhost::validate::runCase("ledger.Nothing.cancel", settings),
               simhost::InputError);
}

}  // namespace
