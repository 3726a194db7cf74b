/*
 * Wraps one PanelModel for the host: beginActivation resets it, the module's calls fill it, and
 * the reports read it afterwards. Read them before the next beginActivation, which drops the
 * panels and violations.
 */
#include "simhost/panels.h"

#include <utility>

#include "simhost/panel_model.h"
#include "simhost/panel_player.h"

namespace simhost {

PanelServices::PanelServices() : model_(std::make_unique<PanelModel>()) {}

// Defined here because unique_ptr needs the complete PanelModel to delete it.
PanelServices::~PanelServices() = default;

void PanelServices::beginActivation(unsigned hostBuild,
                                    const DialogScript &script) {
  model_->retirePanels();
  model_->violations.clear();
  model_->hostBuild = hostBuild;
  model_->script.assign(script.begin(), script.end());
}

LWPanelFuncs *PanelServices::funcs() { return &model_->funcs; }

nlohmann::json PanelServices::dialogsReport() const {
  return dialogsJson(*model_);
}

std::vector<std::string> PanelServices::violations() const {
  // Works on a copy, so asking twice does not list the undestroyed panels twice.
  std::vector<std::string> all = model_->violations;
  for (const auto &panel : model_->panels)
    if (!panel->destroyed)
      all.push_back(model_->describe(*panel) + " was never destroyed");
  return all;
}

std::vector<std::string> PanelServices::unusedActions() const {
  std::vector<std::string> unused;
  for (const DialogAction &action : model_->script)
    unused.push_back(action.text);
  return unused;
}

// Kept apart from the per-activation state, so beginActivation does not clear it.
void PanelServices::refuseControlType(std::string typeName) {
  model_->refusedTypes.insert(std::move(typeName));
}

void PanelServices::clearRefusedControlTypes() { model_->refusedTypes.clear(); }

}  // namespace simhost
