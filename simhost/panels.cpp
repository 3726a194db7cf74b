// TEMPORARY stand-in until the panel services are written.
#include "simhost/panels.h"

namespace simhost {
struct PanelServices::State {};
DialogScript parseDialogScript(const nlohmann::json &) { return {}; }
DialogScript parseDialogScript(const std::string &) { return {}; }
PanelServices::PanelServices() : state_(new State) {}
PanelServices::~PanelServices() = default;
void PanelServices::beginActivation(unsigned, DialogScript) {}
LWPanelFuncs *PanelServices::funcs() { return nullptr; }
nlohmann::json PanelServices::dialogsReport() const { return nlohmann::json::array(); }
std::vector<std::string> PanelServices::violations() const { return {}; }
}  // namespace simhost
