// The person at the module's dialogs: a modal open plays the activation's
// dialog script the way a host carries out what a person does, and the
// report shows every panel as the script left it.
#ifndef QUORLINE_SIMHOST_PANEL_PLAYER_H
#define QUORLINE_SIMHOST_PANEL_PLAYER_H

#include <nlohmann/json.hpp>

#include "simhost/panel_model.h"

namespace simhost {

// Runs `panel` modally on the model's script until the script, a close or
// the panel's destruction ends it. Returns 1 (confirmed) or 0 (cancelled).
int playModal(PanelModel &model, Panel &panel);

// The report's "dialogs" list: one record per panel of the activation, in
// creation order; the script's unused actions go on the last one.
nlohmann::json dialogsJson(const PanelModel &model);

}  // namespace simhost

#endif
