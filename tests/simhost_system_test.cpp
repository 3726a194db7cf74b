// The system around the module, as the host gives it on every build: the
// stand-in library elsewhere, the real Windows system (with the module's
// calls of it passing through the host) on Windows.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/winapi.h"
#include "simhost/run.h"
#include "simhost/scenario.h"

namespace {

using nlohmann::json;

// Both dialogs place a 320 by 250 box in the middle of the desktop's client
// rectangle. The scenario asks for a 1000 by 700 desktop, which the stand-in
// plays; Windows keeps its own (1024 by 768 under headless wine). Either
// way the dialog sits where the desktop the module saw puts it.
TEST(SimhostSystem, DialogsAreCentredOnTheDesktopTheSystemReports) {
  const json doc = {
      {"host", {{"desktop", {1000, 700}}}},
      {"foreground", {{"points", {{0, 0, 0}, {1, 1, 1}}}}},
      {"background", {{"points", {{2, 2, 2}, {3, 3, 3}}}}},
      {"activations",
       {{{"command", "EseLocalMrf"}, {"dialog", "ok"}},
        {{"command", "Quorline"}, {"dialog", "ok"}}}},
  };
  const simhost::RunOutcome outcome =
      simhost::runScenario(simhost::parseScenario(doc, "."), QL_MODULE_PATH);

  RECT desktop{-1, -1, -1, -1};
  ASSERT_TRUE(GetClientRect(GetDesktopWindow(), &desktop));
#if !defined(_WIN32)
  EXPECT_EQ(desktop.right, 1000);
  EXPECT_EQ(desktop.bottom, 700);
#endif
  const int x = (desktop.right - 320) >> 1;
  const int y = (desktop.bottom - 250) >> 1;
  for (const json &record : outcome.report.at("activations")) {
    SCOPED_TRACE(record.at("command").get<std::string>());
    ASSERT_EQ(record.at("dialogs").size(), 1u) << record;
    EXPECT_EQ(record.at("dialogs")[0].at("x"), x);
    EXPECT_EQ(record.at("dialogs")[0].at("y"), y);
  }
}

}  // namespace
