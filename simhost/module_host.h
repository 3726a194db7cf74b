// A host with one module loaded that runs activations one at a time on a
// scene the caller owns. A scenario run is a list of these activations;
// callers that run one command many times on a large scene (benchmarks)
// use it directly, so that neither the module load nor a copy of the scene
// is part of what they measure.
#ifndef QUORLINE_SIMHOST_MODULE_HOST_H
#define QUORLINE_SIMHOST_MODULE_HOST_H

#include <filesystem>
#include <string>

#include "simhost/context.h"
#include "simhost/loader.h"
#include "simhost/panels.h"
#include "simhost/recorder.h"
#include "simhost/scenario.h"
#include "simhost/scene.h"

namespace simhost {

class ModuleHost {
 public:
  // Loads the module (throws ModuleError as ModuleLibrary does), then sets
  // up the panel services and the system as `settings` say. The settings
  // are copied and hold for every activation.
  ModuleHost(const std::filesystem::path &modulePath,
             const HostSettings &settings, std::string objectName);
  ModuleHost(const ModuleHost &) = delete;
  ModuleHost &operator=(const ModuleHost &) = delete;

  // The loaded module. Its servers are valid until the next reload.
  const ModuleLibrary &library() const { return library_; }
  const HostSettings &settings() const { return settings_; }

  // Shut-down, unload, load anew (ModuleLibrary::reload): the module's
  // remembered settings start over. Returns its problem text, if any.
  std::string reload() { return library_.reload(); }

  // Runs one activation of `server` (one of library()'s) with the
  // activation's argument and dialog script. The session's moves land in
  // `scene` at a done that keeps them, as the host applies them. Breaches
  // of the contract are in the record's violations; a module's exception
  // never leaves this call.
  ActivationRecord activate(const ServerInfo &server,
                            const Activation &activation, Scene &scene);

 private:
  ModuleLibrary library_;
  HostSettings settings_;
  PanelServices panels_;
  // Lives as long as the host, so that a session of an earlier activation
  // is still recognised as stale.
  HostContext context_;
};

}  // namespace simhost

#endif
