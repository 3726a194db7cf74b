// The panel services' model: the panels and controls the module created,
// as records the interface calls fill, the script player plays and the
// report shows.
//
// The module holds raw handles, so nothing it was handed may dangle: panel
// handles are numbers that are never reused, and every LWControl record
// lives as long as the model does. A call with a stale or unknown handle is
// a violation, never a crash.
#ifndef QUORLINE_SIMHOST_PANEL_MODEL_H
#define QUORLINE_SIMHOST_PANEL_MODEL_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "host/modeler_abi.h"
#include "simhost/dialog_script.h"

namespace simhost {

enum class ControlKind {
  kBool,
  kFloat,
  kBoolButton,
  kButton,
  kChoice,
  kPercent
};

struct KindInfo {
  const char *typeName;
  ControlKind kind;
  int descriptionType;
};

// The control type of that name, or null for a type this host lacks.
const KindInfo *findControlKind(const char *typeName);

// Number and percent controls hold a double, the others an integer.
bool holdsDouble(ControlKind kind);

// A control's value as stored: none (a push button), an integer (choice,
// toggle, box) or a double (number and percent controls).
using ControlValue = std::variant<std::monostate, int, double>;

struct Panel;

struct Control {
  LWControl *shell = nullptr;
  Panel *panel = nullptr;
  std::size_t index = 0;  // place in the panel's creation order
  const KindInfo *info = nullptr;
  std::string label;               // the exact bytes
  std::vector<std::string> items;  // choice controls: the exact bytes
  std::optional<int> x, y, width;
  ControlValue value;
  LWCtlEventFunc event = nullptr;
  void *eventData = nullptr;
  std::optional<int> drawMode;
  ControlValue valueAtOpen, valueAtClose;
  bool destroyed = false;
};

struct KeyRecord {
  std::string key;  // as the script names it: "Esc", "q", "#65549"
  unsigned code;
  const char *takenBy;  // "module", "host", or null: nobody took it
};

struct Panel {
  LWPanelID handle = nullptr;
  std::string title;
  std::optional<int> x, y, width, height;
  void *callbackData = nullptr;
  LWPanKeyFunc keys = nullptr;
  LWPanPlaceFunc place = nullptr;
  std::vector<std::unique_ptr<Control>> controls;
  std::optional<bool> confirmed;
  std::optional<std::size_t> focus;  // control holding the keyboard focus
  // What the person has typed into the focused number field since it got
  // the focus: `editing` names the control the text belongs to.
  std::string editText;
  std::optional<std::size_t> editing;
  std::vector<std::string> refused;
  std::vector<KeyRecord> keyRecords;  // every key pressed, in order
  bool destroyed = false;
};

class DialogDriver;

struct PanelModel {
  LWPanelFuncs funcs{};
  unsigned hostBuild = 0;
  std::deque<DialogAction> script;  // what the person has still to do
  // A person at a terminal, when the script is empty and one is there;
  // not owned.
  DialogDriver *driver = nullptr;
  std::set<std::string, std::less<>> refusedTypes;

  std::vector<std::unique_ptr<Panel>> panels;  // this activation's
  std::map<LWPanelID, Panel *> panelsByHandle;
  std::uintptr_t nextPanelHandle;
  std::deque<LWControl> shells;  // every control handed out, ever
  std::unordered_map<const LWControl *, Control *> controlsByShell;

  std::vector<std::string> violations;
  Panel *running = nullptr;  // the panel inside open, if any
  bool closeRequested = false;

  PanelModel();

  void violation(std::string text) { violations.push_back(std::move(text)); }

  // Labels and titles as the host build shows them.
  std::string decoded(const std::string &bytes) const;
  std::string describe(const Panel &panel) const;
  std::string describe(const Control &control) const;

  // A new panel with a fresh handle.
  Panel &createPanel();
  // The panel or control a call names, or null with the violation recorded.
  Panel *findPanel(LWPanelID handle, const char *call);
  Control *findControl(const LWControl *shell, const char *call);

  // Ends the activation's panels: what the module left is destroyed here,
  // and every control it was handed becomes a stale handle.
  void retirePanels();
};

}  // namespace simhost

#endif
