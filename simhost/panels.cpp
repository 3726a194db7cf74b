// "LWPanelServices" of the simulated host. Panels are records, not windows:
// every call of the module is recorded, and a modal open plays the
// activation's dialog script the way a host carries out what a person does.
//
// The module holds raw handles, so nothing it was handed may dangle: panel
// handles are numbers that are never reused, and every LWControl record
// lives as long as the services do. A call with a stale or unknown handle
// is a violation, never a crash.
#include "simhost/panels.h"

#include <cmath>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <variant>

#include "simhost/dialog_script.h"
#include "simhost/labels.h"
#include "simhost/report.h"

namespace simhost {

namespace {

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

const KindInfo kKinds[] = {
    {"BoolControl", ControlKind::kBool, LWT_BOOL_CTL},
    {"FloatControl", ControlKind::kFloat, LWT_FLOAT_CTL},
    {"BoolButtonControl", ControlKind::kBoolButton, LWT_BUTTON_CTL},
    {"ButtonControl", ControlKind::kButton, LWT_BUTTON_CTL},
    {"ChoiceControl", ControlKind::kChoice, LWT_CHOICE_CTL},
    {"PercentControl", ControlKind::kPercent, LWT_RANGE_CTL},
};

// A control's value as stored: none (a push button), an integer (choice,
// toggle, box) or a double (number and percent controls).
using Value = std::variant<std::monostate, int, double>;

nlohmann::json valueJson(const Value &value) {
  if (const int *i = std::get_if<int>(&value)) return *i;
  if (const double *d = std::get_if<double>(&value)) return numberJson(*d);
  return nullptr;
}

template <typename T>
nlohmann::json optionalJson(const std::optional<T> &value) {
  if (value) return *value;
  return nullptr;
}

bool holdsDouble(ControlKind kind) {
  return kind == ControlKind::kFloat || kind == ControlKind::kPercent;
}

const char *kNoPanel = "unknown panel";

// The keyboard function's key is the code's low 16 bits.
constexpr unsigned kKeyCodeMask = 0xFFFFu;
constexpr unsigned kKeyEnter = 13;
constexpr unsigned kKeyEscape = 27;

constexpr uintptr_t kFirstPanelHandle = 0x9a0000010u;
constexpr uintptr_t kPanelHandleStep = 0x10u;

}  // namespace

struct PanelServices::State {
  struct Panel;

  struct Control {
    LWControl *shell = nullptr;
    Panel *panel = nullptr;
    size_t index = 0;  // place in the panel's creation order
    const KindInfo *info = nullptr;
    std::string label;               // the exact bytes
    std::vector<std::string> items;  // choice controls: the exact bytes
    std::optional<int> x, y, width;
    Value value;
    LWCtlEventFunc event = nullptr;
    void *eventData = nullptr;
    std::optional<int> drawMode;
    Value valueAtOpen, valueAtClose;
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
    std::optional<size_t> focus;  // control holding the keyboard focus
    std::vector<std::string> refused;
    std::vector<KeyRecord> keyRecords;  // every key pressed, in order
    bool destroyed = false;
  };

  // The record has no room for a context, so its functions reach the
  // services through the one instance in use.
  static State *current;

  LWPanelFuncs funcs{};
  unsigned hostBuild = 0;
  std::deque<DialogAction> script;
  std::set<std::string> refusedTypes;

  std::vector<std::unique_ptr<Panel>> panels;  // this activation's
  std::map<LWPanelID, Panel *> panelsByHandle;
  uintptr_t nextPanelHandle = kFirstPanelHandle;
  std::deque<LWControl> shells;  // every control handed out, ever
  std::unordered_map<const LWControl *, Control *> controlsByShell;

  std::vector<std::string> violations;
  Panel *running = nullptr;
  bool closeRequested = false;

  State() {
    funcs.version = 1.0f;
    funcs.create = &create;
    funcs.destroy = &destroy;
    funcs.open = &open;
    funcs.handle = &handle;
    funcs.draw = &drawPanel;
    funcs.close = &close;
    funcs.get = &getPanel;
    funcs.set = &setPanel;
    funcs.addControl = &addControl;
    funcs.destroyControl = &destroyControl;
  }

  // ---- Bookkeeping ----

  void violation(std::string text) { violations.push_back(std::move(text)); }

  std::string decoded(const std::string &bytes) const {
    return decodeLabel(bytes, hostBuild);
  }

  std::string describe(const Panel &panel) const {
    return "panel \"" + decoded(panel.title) + "\"";
  }

  std::string describe(const Control &control) const {
    return "control " + std::to_string(control.index) + " (" +
           control.info->typeName + " \"" + decoded(control.label) + "\") of " +
           describe(*control.panel);
  }

  Panel *findPanel(LWPanelID handle, const char *call) {
    auto found = panelsByHandle.find(handle);
    if (found == panelsByHandle.end()) {
      violation(std::string(call) + ": " + kNoPanel);
      return nullptr;
    }
    if (found->second->destroyed) {
      violation(std::string(call) + ": " + describe(*found->second) +
                " is destroyed");
      return nullptr;
    }
    return found->second;
  }

  Control *findControl(const LWControl *shell, const char *call) {
    auto found = controlsByShell.find(shell);
    if (found == controlsByShell.end()) {
      violation(std::string(call) + ": unknown control");
      return nullptr;
    }
    if (found->second == nullptr) {
      violation(std::string(call) + ": control of an earlier activation");
      return nullptr;
    }
    if (found->second->destroyed) {
      violation(std::string(call) + ": " + describe(*found->second) +
                " is destroyed");
      return nullptr;
    }
    return found->second;
  }

  // Ends the activation's panels: what the module left is destroyed here,
  // and every control it was handed becomes a stale handle.
  void retirePanels() {
    for (const auto &panel : panels)
      for (const auto &control : panel->controls)
        controlsByShell[control->shell] = nullptr;
    panels.clear();
    panelsByHandle.clear();
    running = nullptr;
    closeRequested = false;
  }

  // ---- The modal run ----

  // The control an action names, or null with the refusal recorded.
  Control *target(Panel &panel, const DialogAction &action) {
    Control *found = nullptr;
    if (action.controlIndex) {
      if (*action.controlIndex < panel.controls.size())
        found = panel.controls[*action.controlIndex].get();
    } else {
      for (const auto &control : panel.controls)
        if (control->label == action.controlLabel ||
            decoded(control->label) == action.controlLabel) {
          found = control.get();
          break;
        }
    }
    const char *reason = nullptr;
    if (found == nullptr)
      reason = "no such control";
    else if (found->destroyed)
      reason = "control is destroyed";
    else if (found->drawMode && *found->drawMode == DR_GHOST)
      reason = "control is ghosted";
    if (reason == nullptr) return found;
    panel.refused.push_back(action.text + ": " + reason);
    return nullptr;
  }

  void refuse(Panel &panel, const DialogAction &action, const char *reason) {
    panel.refused.push_back(action.text + ": " + reason);
  }

  // What the person's edit or click does; the control's event function
  // then runs exactly as the module wired it.
  void perform(Panel &panel, const DialogAction &action) {
    Control *control = target(panel, action);
    if (control == nullptr) return;
    ControlKind kind = control->info->kind;
    if (action.kind == DialogAction::Kind::kSet) {
      if (kind == ControlKind::kChoice) {
        double item = action.value;
        if (item != std::floor(item) || item < 0 ||
            item >= static_cast<double>(control->items.size()))
          return refuse(panel, action, "the choice has no such item");
        control->value = static_cast<int>(item);
      } else if (holdsDouble(kind)) {
        control->value = action.value;
      } else {
        return refuse(panel, action, "not a choice, number or percent control");
      }
    } else {
      if (kind == ControlKind::kBool || kind == ControlKind::kBoolButton) {
        const int *on = std::get_if<int>(&control->value);
        control->value = (on != nullptr && *on != 0) ? 0 : 1;
      } else if (kind != ControlKind::kButton) {
        return refuse(panel, action, "not a button, toggle or box");
      }
    }
    if (control->event != nullptr)
      control->event(control->shell, control->eventData);
  }

  enum class KeyOutcome { kGoOn, kCancel, kConfirm };

  // A key press: the panel's keyboard function first; a key it leaves
  // (returns 0) is the dialog's own, as in any modal dialog: Esc cancels,
  // Enter confirms, every other key does nothing. A function that ended the
  // dialog itself has dealt with the key, whatever it returned.
  KeyOutcome pressKey(Panel &panel, const DialogAction &action) {
    int taken = 0;
    if (panel.keys != nullptr)
      taken = panel.keys(panel.handle, panel.callbackData, action.key);
    KeyRecord record{action.text.substr(4), action.key, nullptr};
    KeyOutcome outcome = KeyOutcome::kGoOn;
    if (taken != 0) {
      record.takenBy = "module";
    } else if (!panel.destroyed && !closeRequested) {
      const unsigned code = action.key & kKeyCodeMask;
      if (code == kKeyEscape) outcome = KeyOutcome::kCancel;
      if (code == kKeyEnter) outcome = KeyOutcome::kConfirm;
      if (outcome != KeyOutcome::kGoOn) record.takenBy = "host";
    }
    panel.keyRecords.push_back(std::move(record));
    return outcome;
  }

  int run(Panel &panel) {
    // Whatever way the run ends, the services are no longer inside an open.
    struct Running {
      State &state;
      ~Running() {
        state.running = nullptr;
        state.closeRequested = false;
      }
    } scope{*this};
    running = &panel;
    closeRequested = false;
    for (const auto &control : panel.controls) {
      control->valueAtOpen = control->value;
      control->valueAtClose = std::monostate();
    }
    if (panel.place != nullptr) panel.place(panel.handle, panel.callbackData);
    int result = 1;  // a script that runs out leaves the dialog confirmed
    while (!panel.destroyed && !closeRequested && !script.empty()) {
      DialogAction action = script.front();
      script.pop_front();
      if (action.kind == DialogAction::Kind::kOk) break;
      if (action.kind == DialogAction::Kind::kCancel) {
        result = 0;
        break;
      }
      if (action.kind == DialogAction::Kind::kKey) {
        const KeyOutcome outcome = pressKey(panel, action);
        if (outcome == KeyOutcome::kCancel) {
          result = 0;
          break;
        }
        if (outcome == KeyOutcome::kConfirm) break;
      } else {
        perform(panel, action);
      }
    }
    if (panel.destroyed) result = 0;
    for (const auto &control : panel.controls)
      control->valueAtClose = control->value;
    panel.confirmed = result != 0;
    return result;
  }

  // ---- The module's calls ----

  // Runs `body` on the current services; nothing escapes to the module.
  template <typename Result, typename Body>
  static Result guard(Result fallback, const char *call, Body body) {
    State *state = current;
    if (state == nullptr) return fallback;
    try {
      return body(*state);
    } catch (const std::exception &error) {
      try {
        state->violation(std::string(call) + ": host failure: " + error.what());
      } catch (...) {
      }
    } catch (...) {
    }
    return fallback;
  }

  static LWPanelID QL_CALL create(const char *title, void *) {
    return guard<LWPanelID>(nullptr, "create", [&](State &s) {
      auto panel = std::make_unique<Panel>();
      panel->handle = reinterpret_cast<LWPanelID>(s.nextPanelHandle);
      s.nextPanelHandle += kPanelHandleStep;
      if (title == nullptr)
        s.violation("create: no title");
      else
        panel->title = title;
      Panel *raw = panel.get();
      s.panels.push_back(std::move(panel));
      s.panelsByHandle[raw->handle] = raw;
      return raw->handle;
    });
  }

  static void QL_CALL destroy(LWPanelID handle) {
    guard(0, "destroy", [&](State &s) {
      Panel *panel = s.findPanel(handle, "destroy");
      if (panel == nullptr) return 0;
      if (s.running == panel)
        s.violation("destroy: " + s.describe(*panel) + " is open");
      panel->destroyed = true;
      for (const auto &control : panel->controls) control->destroyed = true;
      return 0;
    });
  }

  static int QL_CALL open(LWPanelID handle, int) {
    return guard(0, "open", [&](State &s) {
      Panel *panel = s.findPanel(handle, "open");
      if (panel == nullptr) return 0;
      if (s.running != nullptr) {
        s.violation("open: " + s.describe(*panel) + " while " +
                    s.describe(*s.running) + " is open");
        return 0;
      }
      return s.run(*panel);
    });
  }

  static int QL_CALL handle(LWPanelID handle, int) {
    return guard(0, "handle", [&](State &s) {
      s.findPanel(handle, "handle");
      return 0;
    });
  }

  static void QL_CALL drawPanel(LWPanelID handle, int) {
    guard(0, "draw", [&](State &s) {
      s.findPanel(handle, "draw");
      return 0;
    });
  }

  static void QL_CALL close(LWPanelID handle) {
    guard(0, "close", [&](State &s) {
      Panel *panel = s.findPanel(handle, "close");
      if (panel == nullptr) return 0;
      if (s.running != panel)
        s.violation("close: " + s.describe(*panel) + " is not open");
      else
        s.closeRequested = true;
      return 0;
    });
  }

  static std::optional<int> *integerAttribute(Panel &panel, int attribute) {
    switch (attribute) {
      case PAN_X:
        return &panel.x;
      case PAN_Y:
        return &panel.y;
      case PAN_W:
        return &panel.width;
      case PAN_H:
        return &panel.height;
      default:
        return nullptr;
    }
  }

  static void QL_CALL setPanel(LWPanelID handle, int attribute, void *value) {
    guard(0, "set", [&](State &s) {
      Panel *panel = s.findPanel(handle, "set");
      if (panel == nullptr) return 0;
      if (std::optional<int> *field = integerAttribute(*panel, attribute)) {
        if (value == nullptr)
          s.violation("set: no value for attribute " +
                      std::to_string(attribute) + " of " + s.describe(*panel));
        else
          *field = *static_cast<const int *>(value);
      } else if (attribute == PAN_USERDRAW) {
        panel->place = reinterpret_cast<LWPanPlaceFunc>(value);
      } else if (attribute == PAN_USERDATA) {
        panel->callbackData = value;
      } else if (attribute == PAN_USERKEYS) {
        panel->keys = reinterpret_cast<LWPanKeyFunc>(value);
      } else {
        s.violation("set: unsupported panel attribute " +
                    std::to_string(attribute));
      }
      return 0;
    });
  }

  static void QL_CALL getPanel(LWPanelID handle, int attribute, void *value) {
    guard(0, "get", [&](State &s) {
      Panel *panel = s.findPanel(handle, "get");
      if (panel == nullptr) return 0;
      if (value == nullptr) {
        s.violation("get: nowhere to put attribute " +
                    std::to_string(attribute));
        return 0;
      }
      if (std::optional<int> *field = integerAttribute(*panel, attribute))
        *static_cast<int *>(value) = field->value_or(0);
      else if (attribute == PAN_USERDRAW)
        *static_cast<void **>(value) = reinterpret_cast<void *>(panel->place);
      else if (attribute == PAN_USERDATA)
        *static_cast<void **>(value) = panel->callbackData;
      else if (attribute == PAN_USERKEYS)
        *static_cast<void **>(value) = reinterpret_cast<void *>(panel->keys);
      else
        s.violation("get: unsupported panel attribute " +
                    std::to_string(attribute));
      return 0;
    });
  }

  static LWControl *QL_CALL addControl(LWPanelID handle, const char *typeName,
                                       LWPanControlDesc *description,
                                       const char *label) {
    return guard<LWControl *>(
        nullptr, "addControl", [&](State &s) -> LWControl * {
          Panel *panel = s.findPanel(handle, "addControl");
          if (panel == nullptr || typeName == nullptr) return nullptr;
          const KindInfo *info = nullptr;
          for (const KindInfo &kind : kKinds)
            if (std::string(typeName) == kind.typeName) info = &kind;
          // A type this host does not have, or is told to lack: no control.
          if (info == nullptr || s.refusedTypes.count(typeName) != 0)
            return nullptr;
          std::string what = std::string("addControl: ") + typeName + " on " +
                             s.describe(*panel);
          if (description == nullptr) {
            s.violation(what + " without a description");
            return nullptr;
          }
          if (description->type != info->descriptionType) {
            s.violation(what + " with description type " +
                        std::to_string(description->type) + ", expected " +
                        std::to_string(info->descriptionType));
            return nullptr;
          }
          auto control = std::make_unique<Control>();
          control->panel = panel;
          control->index = panel->controls.size();
          control->info = info;
          if (label != nullptr) control->label = label;
          switch (info->kind) {
            case ControlKind::kChoice:
              if (description->choice.items == nullptr) {
                s.violation(what + " without an item list");
                return nullptr;
              }
              // The list is the module's: copy it now.
              for (const char *const *item = description->choice.items;
                   *item != nullptr; ++item)
                control->items.push_back(*item);
              control->value = 0;
              break;
            case ControlKind::kButton:
              control->width = description->button.width;
              break;
            case ControlKind::kBoolButton:
              control->width = description->button.width;
              control->value = 0;
              break;
            case ControlKind::kPercent:
              control->width = description->range.width;
              control->value = 0.0;
              break;
            case ControlKind::kFloat:
              control->value = 0.0;
              break;
            case ControlKind::kBool:
              control->value = 0;
              break;
          }
          LWControl &shell = s.shells.emplace_back();
          shell.draw = &drawControl;
          shell.get = &getControl;
          shell.set = &setControl;
          shell.privateData = nullptr;
          control->shell = &shell;
          s.controlsByShell[&shell] = control.get();
          panel->controls.push_back(std::move(control));
          return &shell;
        });
  }

  static void QL_CALL destroyControl(LWControl *shell) {
    guard(0, "destroyControl", [&](State &s) {
      if (Control *control = s.findControl(shell, "destroyControl"))
        control->destroyed = true;
      return 0;
    });
  }

  static void QL_CALL drawControl(LWControl *shell, int mode) {
    guard(0, "draw", [&](State &s) {
      if (Control *control = s.findControl(shell, "draw"))
        control->drawMode = mode;
      return 0;
    });
  }

  static std::optional<int> *integerAttribute(Control &control, int attribute) {
    switch (attribute) {
      case CTL_X:
        return &control.x;
      case CTL_Y:
        return &control.y;
      case CTL_W:
        return &control.width;
      default:
        return nullptr;
    }
  }

  static const char *typeText(int type) {
    return type == LWT_INTEGER ? "an integer"
           : type == LWT_FLOAT ? "a double"
                               : "an unknown type";
  }

  static void QL_CALL setControl(LWControl *shell, int attribute,
                                 LWValue *value) {
    guard(0, "set", [&](State &s) {
      Control *control = s.findControl(shell, "set");
      if (control == nullptr) return 0;
      std::string what = "set: attribute " + std::to_string(attribute) +
                         " of " + s.describe(*control);
      if (value == nullptr) {
        s.violation(what + " without a value");
        return 0;
      }
      if (attribute == CTL_USEREVENT) {
        control->event = reinterpret_cast<LWCtlEventFunc>(value->ptr.ptr);
        return 0;
      }
      if (attribute == CTL_USERDATA) {
        control->eventData = value->ptr.ptr;
        return 0;
      }
      ControlKind kind = control->info->kind;
      int expected =
          attribute == CTL_VALUE && holdsDouble(kind) ? LWT_FLOAT : LWT_INTEGER;
      bool known = integerAttribute(*control, attribute) != nullptr ||
                   attribute == CTL_VALUE || attribute == CTL_ACTIVATE;
      if (!known) {
        s.violation("set: unsupported attribute " + std::to_string(attribute) +
                    " of " + s.describe(*control));
        return 0;
      }
      if (attribute == CTL_VALUE && kind == ControlKind::kButton) {
        s.violation(what + ": a button has no value");
        return 0;
      }
      if (value->type != expected) {
        s.violation(what + " given " + typeText(value->type) + ", expected " +
                    typeText(expected));
        return 0;
      }
      if (std::optional<int> *field = integerAttribute(*control, attribute))
        *field = value->intv.value;
      else if (attribute == CTL_ACTIVATE)
        control->panel->focus = control->index;
      else if (expected == LWT_FLOAT)
        control->value = value->flt.value;
      else
        control->value = value->intv.value;
      return 0;
    });
  }

  static void QL_CALL getControl(LWControl *shell, int attribute,
                                 LWValue *value) {
    guard(0, "get", [&](State &s) {
      Control *control = s.findControl(shell, "get");
      if (control == nullptr) return 0;
      std::string what = "get: attribute " + std::to_string(attribute) +
                         " of " + s.describe(*control);
      if (value == nullptr) {
        s.violation(what + " without a value");
        return 0;
      }
      if (attribute == CTL_USEREVENT || attribute == CTL_USERDATA) {
        value->ptr.type = LWT_POINTER;
        value->ptr.ptr = attribute == CTL_USERDATA
                             ? control->eventData
                             : reinterpret_cast<void *>(control->event);
        return 0;
      }
      if (std::optional<int> *field = integerAttribute(*control, attribute)) {
        value->intv.type = LWT_INTEGER;
        value->intv.value = field->value_or(0);
        return 0;
      }
      if (attribute == CTL_ACTIVATE) {
        value->intv.type = LWT_INTEGER;
        value->intv.value = control->panel->focus == control->index;
        return 0;
      }
      if (attribute != CTL_VALUE) {
        s.violation("get: unsupported attribute " + std::to_string(attribute) +
                    " of " + s.describe(*control));
        return 0;
      }
      ControlKind kind = control->info->kind;
      if (kind == ControlKind::kButton) {
        s.violation(what + ": a button has no value");
        value->intv.type = LWT_INTEGER;
        value->intv.value = 0;
        return 0;
      }
      int holds = holdsDouble(kind) ? LWT_FLOAT : LWT_INTEGER;
      // The module says which member it will read; reading the other one
      // would give it garbage, so it is told and still gets the value.
      int wanted = value->type;
      if ((wanted == LWT_INTEGER || wanted == LWT_FLOAT) && wanted != holds)
        s.violation(what + " read as " + typeText(wanted) + ", holds " +
                    typeText(holds));
      else
        wanted = holds;
      double number = holds == LWT_FLOAT
                          ? std::get<double>(control->value)
                          : static_cast<double>(std::get<int>(control->value));
      if (wanted == LWT_FLOAT) {
        value->flt.type = LWT_FLOAT;
        value->flt.value = number;
      } else {
        value->intv.type = LWT_INTEGER;
        value->intv.value = static_cast<int>(number);
      }
      return 0;
    });
  }

  // ---- The report ----

  static nlohmann::json keysJson(const Panel &panel) {
    nlohmann::json keys = nlohmann::json::array();
    for (const KeyRecord &record : panel.keyRecords)
      keys.push_back({{"key", record.key},
                      {"code", record.code},
                      {"takenBy", record.takenBy != nullptr
                                      ? nlohmann::json(record.takenBy)
                                      : nlohmann::json(nullptr)}});
    return keys;
  }

  nlohmann::json controlJson(const Control &control) const {
    nlohmann::json out = {
        {"type", control.info->typeName},
        {"label", decoded(control.label)},
        {"labelBytes", hexBytes(control.label)},
        {"valueAtOpen", valueJson(control.valueAtOpen)},
        {"valueAtClose", valueJson(control.valueAtClose)},
        {"drawMode", optionalJson(control.drawMode)},
        {"x", optionalJson(control.x)},
        {"y", optionalJson(control.y)},
        {"width", optionalJson(control.width)},
    };
    if (control.info->kind == ControlKind::kChoice) {
      nlohmann::json items = nlohmann::json::array();
      for (const std::string &item : control.items)
        items.push_back(decoded(item));
      out["items"] = std::move(items);
    }
    return out;
  }
};

PanelServices::State *PanelServices::State::current = nullptr;

PanelServices::PanelServices() : state_(new State) {
  State::current = state_.get();
}

PanelServices::~PanelServices() {
  if (State::current == state_.get()) State::current = nullptr;
}

void PanelServices::beginActivation(unsigned hostBuild, DialogScript script) {
  std::deque<DialogAction> actions;
  for (const std::string &text : script)
    actions.push_back(parseDialogAction(text));
  State::current = state_.get();
  state_->retirePanels();
  state_->violations.clear();
  state_->hostBuild = hostBuild;
  state_->script = std::move(actions);
}

LWPanelFuncs *PanelServices::funcs() {
  State::current = state_.get();
  return &state_->funcs;
}

nlohmann::json PanelServices::dialogsReport() const {
  const State &s = *state_;
  nlohmann::json dialogs = nlohmann::json::array();
  for (const auto &panel : s.panels) {
    nlohmann::json controls = nlohmann::json::array();
    for (const auto &control : panel->controls)
      controls.push_back(s.controlJson(*control));
    dialogs.push_back({
        {"title", s.decoded(panel->title)},
        {"x", optionalJson(panel->x)},
        {"y", optionalJson(panel->y)},
        {"width", optionalJson(panel->width)},
        {"height", optionalJson(panel->height)},
        {"confirmed", optionalJson(panel->confirmed)},
        {"focus", optionalJson(panel->focus)},
        {"refused", panel->refused},
        {"keys", State::keysJson(*panel)},
        {"controls", std::move(controls)},
    });
  }
  std::vector<std::string> unused = unusedActions();
  if (!dialogs.empty() && !unused.empty()) dialogs.back()["unused"] = unused;
  return dialogs;
}

std::vector<std::string> PanelServices::violations() const {
  std::vector<std::string> all = state_->violations;
  for (const auto &panel : state_->panels)
    if (!panel->destroyed)
      all.push_back(state_->describe(*panel) + " was never destroyed");
  return all;
}

std::vector<std::string> PanelServices::unusedActions() const {
  std::vector<std::string> unused;
  for (const DialogAction &action : state_->script)
    unused.push_back(action.text);
  return unused;
}

void PanelServices::refuseControlType(std::string typeName) {
  state_->refusedTypes.insert(std::move(typeName));
}

void PanelServices::clearRefusedControlTypes() { state_->refusedTypes.clear(); }

}  // namespace simhost
