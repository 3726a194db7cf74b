// The simulated host's panel services: "LWPanelServices" for the module's
// dialogs, played by a dialog script instead of a person. Panels are
// records, not windows (panel_model.h); the module's calls are in
// panel_calls.cpp, the script's player and the report in panel_player.cpp.
#ifndef QUORLINE_SIMHOST_PANELS_H
#define QUORLINE_SIMHOST_PANELS_H

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/modeler_abi.h"
#include "simhost/dialog_script.h"

namespace simhost {

struct PanelModel;

class PanelServices {
 public:
  PanelServices();
  ~PanelServices();
  PanelServices(const PanelServices &) = delete;
  PanelServices &operator=(const PanelServices &) = delete;

  // Before each activation: the host build (for label decoding) and the
  // actions the person will take, consumed by the activation's open calls.
  // Forgets the previous activation's panels, destroying any left over.
  void beginActivation(unsigned hostBuild, const DialogScript &script);

  // The record handed out as "LWPanelServices". Stays valid for the life of
  // this object; its functions act on the panels of the current run
  // (context.h), so the run's HostContext must point here.
  LWPanelFuncs *funcs();

  // After the activation: the report's "dialogs" list (one record per panel
  // created during the activation, in creation order).
  nlohmann::json dialogsReport() const;

  // After the activation: breaches of the panel contract (a panel never
  // destroyed, a call on a destroyed panel or control, ...), one text each.
  std::vector<std::string> violations() const;

  // After the activation: the script's actions that no dialog used. The
  // report lists them as "unused" on the last dialog; with no dialog at all
  // this is the only place they show.
  std::vector<std::string> unusedActions() const;

  // From now on addControl of this type name yields null (a host that
  // lacks the control); holds until clearRefusedControlTypes, across
  // activations.
  void refuseControlType(std::string typeName);
  void clearRefusedControlTypes();

  // What the interface calls work on.
  PanelModel &model() { return *model_; }

 private:
  std::unique_ptr<PanelModel> model_;
};

}  // namespace simhost

#endif
