/*
 * Turns the raw handles in the module's calls back into panel and control records. createPanel
 * enters a panel in the list that owns it and in the handle map. findPanel and findControl record
 * a violation and return null for a handle that is unknown, stale or destroyed, so callers must
 * check the result. retirePanels empties the panel tables between activations but keeps the
 * control shells known.
 */
#include "simhost/panel_model.h"

#include <string_view>

#include "simhost/labels.h"
#include "simhost/panel_calls.h"

namespace simhost {

namespace {

// Two kinds share LWT_BUTTON_CTL, so the description type alone cannot tell them apart; code that
// needs the difference must use kind.
const KindInfo kKinds[] = {
    {"BoolControl", ControlKind::kBool, LWT_BOOL_CTL},
    {"FloatControl", ControlKind::kFloat, LWT_FLOAT_CTL},
    {"BoolButtonControl", ControlKind::kBoolButton, LWT_BUTTON_CTL},
    {"ButtonControl", ControlKind::kButton, LWT_BUTTON_CTL},
    {"ChoiceControl", ControlKind::kChoice, LWT_CHOICE_CTL},
    {"PercentControl", ControlKind::kPercent, LWT_RANGE_CTL},
};

constexpr std::uintptr_t kFirstPanelHandle = 0x9a0000010u;
constexpr std::uintptr_t kPanelHandleStep = 0x10u;

}  // namespace

// The name must match exactly, case included, and must not be null, because a string_view is built
// from it.
const KindInfo *findControlKind(const char *typeName) {
  for (const KindInfo &kind : kKinds)
    if (std::string_view(typeName) == kind.typeName) return &kind;
  return nullptr;
}

bool holdsDouble(ControlKind kind) {
  return kind == ControlKind::kFloat || kind == ControlKind::kPercent;
}

PanelModel::PanelModel() : nextPanelHandle(kFirstPanelHandle) {
  fillPanelFuncs(funcs);
}

std::string PanelModel::decoded(const std::string &bytes) const {
  return decodeLabel(bytes, hostBuild);
}

std::string PanelModel::describe(const Panel &panel) const {
  return "panel \"" + decoded(panel.title) + "\"";
}

std::string PanelModel::describe(const Control &control) const {
  return "control " + std::to_string(control.index) + " (" +
         control.info->typeName + " \"" + decoded(control.label) + "\") of " +
         describe(*control.panel);
}

Panel &PanelModel::createPanel() {
  auto panel = std::make_unique<Panel>();
  panel->handle = reinterpret_cast<LWPanelID>(nextPanelHandle);
  // retirePanels leaves this counter alone, so handles stay unique across activations:
  // 0x9a0000010, then 0x9a0000020.
  nextPanelHandle += kPanelHandleStep;
  // Refers to the heap object, so it outlives the move below and later growth of the list.
  Panel &created = *panel;
  panels.push_back(std::move(panel));
  panelsByHandle[created.handle] = &created;
  return created;
}

namespace {

// `thing`, or null with a violation of `call` when it is destroyed.
template <typename Thing>
Thing *unlessDestroyed(PanelModel &model, Thing *thing, const char *call) {
  if (!thing->destroyed) return thing;
  model.violation(std::string(call) + ": " + model.describe(*thing) +
                  " is destroyed");
  return nullptr;
}

}  // namespace

Panel *PanelModel::findPanel(LWPanelID handle, const char *call) {
  auto found = panelsByHandle.find(handle);
  if (found == panelsByHandle.end()) {
    violation(std::string(call) + ": unknown panel");
    return nullptr;
  }
  return unlessDestroyed(*this, found->second, call);
}

Control *PanelModel::findControl(const LWControl *shell, const char *call) {
  auto found = controlsByShell.find(shell);
  if (found == controlsByShell.end()) {
    violation(std::string(call) + ": unknown control");
    return nullptr;
  }
  // A null entry marks a shell whose activation has ended; a shell with no entry is unknown.
  if (found->second == nullptr) {
    violation(std::string(call) + ": control of an earlier activation");
    return nullptr;
  }
  return unlessDestroyed(*this, found->second, call);
}

void PanelModel::retirePanels() {
  // Must precede panels.clear(), which frees the control records this loop reads.
  for (const auto &panel : panels)
    for (const auto &control : panel->controls)
      controlsByShell[control->shell] = nullptr;
  panels.clear();
  panelsByHandle.clear();
  running = nullptr;
  closeRequested = false;
}

}  // namespace simhost
