// The host that keeps one module loaded and runs activations on a scene
// its caller owns (what a scenario run is made of, and what the benchmarks
// drive directly).
#include <gtest/gtest.h>

#include <string>

#include "simhost/module_host.h"
#include "simhost/panels.h"
#include "simhost/scenario.h"
#include "simhost/scene.h"

namespace {

using simhost::ActivationRecord;
using simhost::Position;

// One selected foreground point F (0, 0, 0) and its counterpart B
// (4, 8, -4) in the background.
simhost::Scene morphScene() {
  simhost::Scene scene;
  scene.foreground.addLayer({{0, 0, 0}}, {1}, {}, 1);
  scene.background.addLayer({{4, 8, -4}}, {1}, {}, 2);
  scene.indexIdentifiers([](simhost::SetKind, std::size_t) { return ""; });
  return scene;
}

ActivationRecord morph(simhost::ModuleHost &host, simhost::Scene &scene,
                       const char *dialog) {
  simhost::Activation activation;
  activation.command = "EseLocalMrf";
  activation.dialog = simhost::parseDialogScript(dialog);
  const simhost::ServerInfo *server = host.library().find("EseLocalMrf");
  EXPECT_NE(server, nullptr);
  return host.activate(*server, activation, scene);
}

TEST(SimhostModuleHost, MovesLandInTheCallersSceneAndSettingsLastUntilReload) {
  simhost::HostSettings settings;
  settings.backgroundLayer = true;
  simhost::ModuleHost host(QL_MODULE_PATH, settings, "host test");
  simhost::Scene scene = morphScene();

  // Each row: the person's actions, then where F is afterwards. The ratio
  // confirmed last is offered again until the module is loaded anew.
  struct Step {
    const char *dialog;
    bool reloadFirst;
    Position to;
  } steps[] = {
      {"set=Ratio:25,ok", false, {1, 2, -1}},  // 25 % of (4, 8, -4)
      {"ok", false, {1.75, 3.5, -1.75}},       // 25 % again, from (1, 2, -1)
      {"ok", true, {4, 8, -4}},                // reloaded: 100 %
  };
  for (const Step &step : steps) {
    SCOPED_TRACE(step.dialog);
    if (step.reloadFirst) {
      EXPECT_EQ(host.reload(), "");
    }
    const ActivationRecord record = morph(host, scene, step.dialog);
    EXPECT_TRUE(record.violations.empty()) << record.violations.texts()[0];
    ASSERT_TRUE(record.done.has_value());
    EXPECT_EQ(record.done->error, 0);
    ASSERT_EQ(record.moves.size(), 1u);
    EXPECT_EQ(record.moves[0].to, step.to);
    EXPECT_EQ(scene.foreground.positions[0], step.to);
    EXPECT_EQ(scene.background.positions[0], (Position{4, 8, -4}));
  }
}

TEST(SimhostModuleHost, AnUnkeptRunLeavesTheSceneAsItWas) {
  simhost::HostSettings settings;
  settings.backgroundLayer = true;
  simhost::ModuleHost host(QL_MODULE_PATH, settings, "host test");
  simhost::Scene scene = morphScene();
  const ActivationRecord record = morph(host, scene, "cancel");
  ASSERT_TRUE(record.done.has_value());
  EXPECT_EQ(record.done->error, EDERR_USERABORT);
  EXPECT_TRUE(record.moves.empty());
  EXPECT_EQ(scene.foreground.positions[0], (Position{0, 0, 0}));
}

}  // namespace
