// A scenario: a host, a scene and a list of activations, read from JSON and
// checked in full before anything runs. docs/formats.md describes every
// key.
#ifndef QUORLINE_SIMHOST_SCENARIO_H
#define QUORLINE_SIMHOST_SCENARIO_H

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "simhost/dialog_script.h"
#include "simhost/errors.h"
#include "simhost/scene.h"

namespace simhost {

constexpr unsigned kDefaultBuild = 2800;
// The first build whose mesh-edit session has the fast point scan, the
// point position query and the point flags query.
constexpr unsigned kFirstBuildWithNewerOperations = 998;
// "Product Info" holds the build in 12 bits.
constexpr unsigned kMaxBuild = 0xFFF;

// Numbers pointCount reports in place of the real ones; the scans still
// deliver the real points.
struct PointCountOverride {
  std::optional<int> all;
  std::optional<int> selected;
};

class DialogDriver;

struct HostSettings {
  unsigned build = kDefaultBuild;
  std::vector<std::string> missingGlobals;
  bool backgroundLayer = false;
  bool refuseEdit = false;
  PointCountOverride foregroundCounts;
  PointCountOverride backgroundCounts;
  // Bytes of address space the module may reserve during an activation.
  std::optional<std::uint64_t> allocationLimit;
  std::vector<std::string> refuseControls;
  int desktopWidth = 1920;
  int desktopHeight = 1080;
  bool failGlobalAlloc = false;
  bool failOpenClipboard = false;
  bool failSetClipboardData = false;
  // The module's allocation call of this number (1 the first) fails in
  // every activation; the later ones succeed.
  std::optional<std::uint64_t> failAllocation;
  bool failPanelCreate = false;  // the panel services' create yields null
  bool nullPointInfo = false;    // pointInfo yields null for every point
  bool failGlobalLock = false;   // GlobalLock of a live block yields null
  // A person who drives the dialogs live where a script gives no action
  // (not owned); null: a dialog without a script is confirmed as shown.
  DialogDriver *liveDialogs = nullptr;

  bool withholds(const char *globalName) const;
};

struct Activation {
  bool reload = false;  // a {"reload": true} entry; nothing else is set
  std::string command;
  std::optional<std::string> argument;
  DialogScript dialog;
  std::string dialogText;  // the script as written, for people
  nlohmann::json expect;   // null: nothing expected of this activation
};

// A part of the report that may legitimately differ on the Windows build.
struct WindowsDifference {
  std::string path;  // a JSON pointer into the report
  std::string why;
};

// One of several hosts that play the same scene and activations: its host
// keys over the scenario's, its expectations over the scenario's.
struct Variant {
  std::string name;
  nlohmann::json hostKeys;  // the keys the variant gives, as written
  HostSettings host;        // the scenario's host with those keys applied
  // One per activation of the scenario: its expectations for this host
  // (null: nothing expected).
  std::vector<nlohmann::json> activationExpect;
  nlohmann::json expect;  // null: nothing expected of the whole run
};

// Where a layer of the scene came from, for writing its final points back.
struct LayerSource {
  std::string key;            // as the scenario names it: "background[1]"
  std::filesystem::path obj;  // the OBJ file read; empty for inline points
};

struct Scenario {
  std::string name;
  std::string description;
  std::filesystem::path file;  // empty when not read from a file
  HostSettings host;
  Scene scene;
  std::vector<Activation> activations;
  nlohmann::json expect;  // null: nothing expected of the whole run
  // Empty: the scenario runs once, on `host`. Otherwise it runs once per
  // variant and never on `host` alone.
  std::vector<Variant> variants;
  std::vector<WindowsDifference> windowsDiffers;
  // One per layer the scenario gives, in layer order (a set given no layer
  // has none, though the scene holds an empty one).
  std::vector<LayerSource> foregroundSources;
  std::vector<LayerSource> backgroundSources;
};

// Checks and converts a scenario document. Relative `obj` paths are taken
// from `baseDir`. Throws InputError whose message begins with the key that
// is wrong, e.g. "activations[2].dialg: unknown key".
Scenario parseScenario(const nlohmann::json &doc,
                       const std::filesystem::path &baseDir);

// Reads and parses a scenario file; errors begin with the file's name. A
// scenario without a `name` takes the file's stem.
Scenario loadScenarioFile(const std::filesystem::path &file);

}  // namespace simhost

#endif
