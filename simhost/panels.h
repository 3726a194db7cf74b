// The simulated host's panel services: "LWPanelServices" for the module's
// dialogs, played by a dialog script instead of a person.
#ifndef QUORLINE_SIMHOST_PANELS_H
#define QUORLINE_SIMHOST_PANELS_H

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/modeler_abi.h"

namespace simhost {

// One dialog action as a script gives it: "key=C", "set=CONTROL:VALUE",
// "click=CONTROL", "ok", "cancel".
using DialogScript = std::vector<std::string>;

// Reads a script from a scenario value (a text "key=7,key=q,ok" or a list of
// such texts). Throws std::invalid_argument naming the bad action. In the
// text form the actions are trimmed of surrounding white space; a list keeps
// each text as it is. Null or an empty text is an empty script.
DialogScript parseDialogScript(const nlohmann::json &value);
DialogScript parseDialogScript(const std::string &text);
// A literal would otherwise be ambiguous between the two above.
DialogScript parseDialogScript(const char *text);

class PanelServices {
 public:
  PanelServices();
  ~PanelServices();
  PanelServices(const PanelServices &) = delete;
  PanelServices &operator=(const PanelServices &) = delete;

  // Before each activation: the host build (for label decoding) and the
  // actions the person will take, consumed by the activation's open calls.
  // Forgets the previous activation's panels, destroying any left over.
  // Throws std::invalid_argument for an action parseDialogScript refuses.
  void beginActivation(unsigned hostBuild, DialogScript script);

  // The record handed out as "LWPanelServices". Stays valid for the life of
  // this object.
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

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace simhost

#endif
