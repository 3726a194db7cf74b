/*
 * Gives the module its table of panel and control functions, and carries out the calls on the
 * current run's PanelModel. Each call reaches the model through onPanels or onPanelsVoid, then
 * looks up its handle or shell there before touching anything. Misuse is recorded as a violation
 * in the model, and the call then returns normally. The functions share state through the model:
 * the running panel, the close request, and each panel's focus and controls. Opening a panel hands
 * control to playModal, whose result goes back to the module.
 */
#include "simhost/panel_calls.h"

#include <optional>
#include <string>

#include "simhost/context.h"
#include "simhost/panel_model.h"
#include "simhost/panel_player.h"

namespace simhost {

namespace {

// Runs `body` on the current run's panels, shielded like every host
// function the module calls.
template <typename Result, typename Body>
Result onPanels(Result fallback, Body &&body) noexcept {
  // The module's calls carry no pointer to the run, so the context is looked up afresh each time.
  // Without a context or panels the body is not run and the fallback is the result.
  return shielded(fallback, [&]() -> Result {
    HostContext *context = currentContext();
    if (context == nullptr || context->panels == nullptr) return fallback;
    return body(context->panels->model());
  });
}

// The same for functions without a result: with no run in progress the call does nothing.
template <typename Body>
void onPanelsVoid(Body &&body) noexcept {
  shieldedVoid([&] {
    HostContext *context = currentContext();
    if (context == nullptr || context->panels == nullptr) return;
    body(context->panels->model());
  });
}

// Set and get share this list of integer attributes. Null means "not one of these" and sends the
// caller on to its other attributes; it is not itself an error. The pointer is to the optional, so
// a field never set stays distinct from one set to 0.
std::optional<int> *integerAttribute(Panel &panel, int attribute) {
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

std::optional<int> *integerAttribute(Control &control, int attribute) {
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

// Wording for violations only. Any type but the two named, LWT_POINTER included, reads as unknown.
const char *typeText(int type) {
  return type == LWT_INTEGER ? "an integer"
         : type == LWT_FLOAT ? "a double"
                             : "an unknown type";
}

// ---- The panel's functions ----

LWPanelID QL_CALL create(const char *title, void *) {
  return onPanels<LWPanelID>(nullptr, [&](PanelModel &m) -> LWPanelID {
    // A host that cannot make the panel: nothing is created to report.
    const HostContext *context = currentContext();
    if (context != nullptr && context->host != nullptr &&
        context->host->failPanelCreate)
      return nullptr;
    // A missing title is reported, but the panel exists by then and its handle is still returned,
    // so the module can go on.
    Panel &panel = m.createPanel();
    if (title == nullptr)
      m.violation("create: no title");
    else
      panel.title = title;
    return panel.handle;
  });
}

void QL_CALL destroy(LWPanelID handle) {
  onPanelsVoid([&](PanelModel &m) {
    Panel *panel = m.findPanel(handle, "destroy");
    if (panel == nullptr) return;
    if (m.running == panel)
      m.violation("destroy: " + m.describe(*panel) + " is open");
    // Destroying only sets flags. The panel and its controls stay in memory, so the pointers the
    // model holds to them, such as those in controlsByShell, do not dangle. An open panel is
    // reported above and marked all the same.
    panel->destroyed = true;
    for (const auto &control : panel->controls) control->destroyed = true;
  });
}

int QL_CALL open(LWPanelID handle, int) {
  return onPanels(0, [&](PanelModel &m) {
    Panel *panel = m.findPanel(handle, "open");
    if (panel == nullptr) return 0;
    // One panel may be open at a time. A second open, even of the same panel, is recorded and
    // returns 0 without playing anything.
    if (m.running != nullptr) {
      m.violation("open: " + m.describe(*panel) + " while " +
                  m.describe(*m.running) + " is open");
      return 0;
    }
    return playModal(m, *panel);
  });
}

int QL_CALL handleEvents(LWPanelID handle, int) {
  return onPanels(0, [&](PanelModel &m) {
    // The lookup is made for its check of the handle alone; its result is dropped and the module
    // gets 0 either way.
    m.findPanel(handle, "handle");
    return 0;
  });
}

void QL_CALL drawPanel(LWPanelID handle, int) {
  onPanelsVoid([&](PanelModel &m) { m.findPanel(handle, "draw"); });
}

void QL_CALL close(LWPanelID handle) {
  onPanelsVoid([&](PanelModel &m) {
    Panel *panel = m.findPanel(handle, "close");
    if (panel == nullptr) return;
    // Closing is a request: the flag is set and the call returns with the panel still running. It
    // is set only for the running panel, so closing another one cannot end it.
    if (m.running != panel)
      m.violation("close: " + m.describe(*panel) + " is not open");
    else
      m.closeRequested = true;
  });
}

// What `value` means depends on the attribute. For the integer ones it points to an int, which is
// copied: PAN_W with a pointer to 300 stores 300. For the callbacks and the user data it is the
// pointer to store.
void QL_CALL setPanel(LWPanelID handle, int attribute, void *value) {
  onPanelsVoid([&](PanelModel &m) {
    Panel *panel = m.findPanel(handle, "set");
    if (panel == nullptr) return;
    if (std::optional<int> *field = integerAttribute(*panel, attribute)) {
      if (value == nullptr)
        m.violation("set: no value for attribute " + std::to_string(attribute) +
                    " of " + m.describe(*panel));
      else
        *field = *static_cast<const int *>(value);
    } else if (attribute == PAN_USERDRAW) {
      // Here null is a legal value that clears the callback, so it is not reported as it is for
      // the integer attributes.
      panel->place = reinterpret_cast<LWPanPlaceFunc>(value);
    } else if (attribute == PAN_USERDATA) {
      panel->callbackData = value;
    } else if (attribute == PAN_USERKEYS) {
      panel->keys = reinterpret_cast<LWPanKeyFunc>(value);
    } else {
      m.violation("set: unsupported panel attribute " +
                  std::to_string(attribute));
    }
  });
}

void QL_CALL getPanel(LWPanelID handle, int attribute, void *value) {
  onPanelsVoid([&](PanelModel &m) {
    Panel *panel = m.findPanel(handle, "get");
    if (panel == nullptr) return;
    // Unlike in setPanel, `value` is an address to write to whatever the attribute, so null is
    // refused before the attribute is looked at.
    if (value == nullptr) {
      m.violation("get: nowhere to put attribute " + std::to_string(attribute));
      return;
    }
    // An integer attribute that was never set reads as 0.
    if (std::optional<int> *field = integerAttribute(*panel, attribute))
      *static_cast<int *>(value) = field->value_or(0);
    else if (attribute == PAN_USERDRAW)
      *static_cast<void **>(value) = reinterpret_cast<void *>(panel->place);
    else if (attribute == PAN_USERDATA)
      *static_cast<void **>(value) = panel->callbackData;
    else if (attribute == PAN_USERKEYS)
      *static_cast<void **>(value) = reinterpret_cast<void *>(panel->keys);
    else
      m.violation("get: unsupported panel attribute " +
                  std::to_string(attribute));
  });
}

// ---- The controls' functions ----

void QL_CALL drawControl(LWControl *shell, int mode) {
  onPanelsVoid([&](PanelModel &m) {
    // Nothing is painted; the last mode asked for is kept on the control.
    if (Control *control = m.findControl(shell, "draw"))
      control->drawMode = mode;
  });
}

void QL_CALL setControl(LWControl *shell, int attribute, LWValue *value) {
  onPanelsVoid([&](PanelModel &m) {
    Control *control = m.findControl(shell, "set");
    if (control == nullptr) return;
    std::string what = "set: attribute " + std::to_string(attribute) + " of " +
                       m.describe(*control);
    if (value == nullptr) {
      m.violation(what + " without a value");
      return;
    }
    // The two pointer attributes are dealt with first because the type check further down knows
    // only integers and doubles.
    if (attribute == CTL_USEREVENT) {
      control->event = reinterpret_cast<LWCtlEventFunc>(value->ptr.ptr);
      return;
    }
    if (attribute == CTL_USERDATA) {
      control->eventData = value->ptr.ptr;
      return;
    }
    ControlKind kind = control->info->kind;
    // Only the value of a control that holds a double is expected as a double. For such a control
    // CTL_VALUE needs LWT_FLOAT, while its CTL_X still needs LWT_INTEGER.
    int expected =
        attribute == CTL_VALUE && holdsDouble(kind) ? LWT_FLOAT : LWT_INTEGER;
    bool known = integerAttribute(*control, attribute) != nullptr ||
                 attribute == CTL_VALUE || attribute == CTL_ACTIVATE;
    if (!known) {
      m.violation("set: unsupported attribute " + std::to_string(attribute) +
                  " of " + m.describe(*control));
      return;
    }
    if (attribute == CTL_VALUE && kind == ControlKind::kButton) {
      m.violation(what + ": a button has no value");
      return;
    }
    // The type says which member of the value is filled in. On a mismatch nothing is stored, which
    // also keeps control->value in the alternative its kind calls for; getControl relies on that.
    if (value->type != expected) {
      m.violation(what + " given " + typeText(value->type) + ", expected " +
                  typeText(expected));
      return;
    }
    if (std::optional<int> *field = integerAttribute(*control, attribute))
      *field = value->intv.value;
    else if (attribute == CTL_ACTIVATE) {
      // A field that gets the focus anew takes fresh typing.
      control->panel->focus = control->index;
      control->panel->editing.reset();
    } else if (expected == LWT_FLOAT)
      control->value = value->flt.value;
    else
      control->value = value->intv.value;
  });
}

void QL_CALL getControl(LWControl *shell, int attribute, LWValue *value) {
  onPanelsVoid([&](PanelModel &m) {
    Control *control = m.findControl(shell, "get");
    if (control == nullptr) return;
    std::string what = "get: attribute " + std::to_string(attribute) + " of " +
                       m.describe(*control);
    if (value == nullptr) {
      m.violation(what + " without a value");
      return;
    }
    // The answer's type is written along with the pointer, so the module need not set it
    // beforehand.
    if (attribute == CTL_USEREVENT || attribute == CTL_USERDATA) {
      value->ptr.type = LWT_POINTER;
      value->ptr.ptr = attribute == CTL_USERDATA
                           ? control->eventData
                           : reinterpret_cast<void *>(control->event);
      return;
    }
    if (std::optional<int> *field = integerAttribute(*control, attribute)) {
      value->intv.type = LWT_INTEGER;
      value->intv.value = field->value_or(0);
      return;
    }
    if (attribute == CTL_ACTIVATE) {
      value->intv.type = LWT_INTEGER;
      // Focus is one index per panel, so this gives 1 for the control that has it and 0 for the
      // others.
      value->intv.value = control->panel->focus == control->index;
      return;
    }
    if (attribute != CTL_VALUE) {
      m.violation("get: unsupported attribute " + std::to_string(attribute) +
                  " of " + m.describe(*control));
      return;
    }
    ControlKind kind = control->info->kind;
    if (kind == ControlKind::kButton) {
      m.violation(what + ": a button has no value");
      // The module still gets an integer 0, so it does not go on with whatever its value held
      // before the call.
      value->intv.type = LWT_INTEGER;
      value->intv.value = 0;
      return;
    }
    int holds = holdsDouble(kind) ? LWT_FLOAT : LWT_INTEGER;
    // The module says which member it will read; reading the other one
    // would give it garbage, so it is told and still gets the value.
    int wanted = value->type;
    if ((wanted == LWT_INTEGER || wanted == LWT_FLOAT) && wanted != holds)
      m.violation(what + " read as " + typeText(wanted) + ", holds " +
                  typeText(holds));
    else
      wanted = holds;
    // std::get throws when the other alternative is held, so `holds` must agree with what
    // takeDescription and setControl stored. An int passes through the double unchanged.
    double number = holds == LWT_FLOAT
                        ? std::get<double>(control->value)
                        : static_cast<double>(std::get<int>(control->value));
    if (wanted == LWT_FLOAT) {
      value->flt.type = LWT_FLOAT;
      value->flt.value = number;
    } else {
      value->intv.type = LWT_INTEGER;
      // A double asked for as an integer loses its fraction: 2.7 is reported as a violation and
      // arrives as 2.
      value->intv.value = static_cast<int>(number);
    }
  });
}

void QL_CALL destroyControl(LWControl *shell) {
  onPanelsVoid([&](PanelModel &m) {
    // As with panels, only the flag is set: the control keeps its place in the panel, so the
    // indexes of the others do not shift.
    if (Control *control = m.findControl(shell, "destroyControl"))
      control->destroyed = true;
  });
}

// The control's initial value and the description's fields it keeps; false
// with the violation recorded when the description lacks what it needs.
bool takeDescription(PanelModel &m, Control &control,
                     const LWPanControlDesc &description,
                     const std::string &what) {
  // Besides copying fields, this settles which alternative control->value holds: 0 makes it an
  // int, 0.0 a double. A new kind must start with the one that holdsDouble gives for it, or
  // reading its value throws.
  switch (control.info->kind) {
    case ControlKind::kChoice:
      if (description.choice.items == nullptr) {
        m.violation(what + " without an item list");
        return false;
      }
      // The list is the module's: copy it now.
      for (const char *const *item = description.choice.items; *item != nullptr;
           ++item)
        control.items.push_back(*item);
      control.value = 0;
      break;
    case ControlKind::kButton:
      control.width = description.button.width;
      break;
    // Reads the same description member as a plain button, but unlike that one it has a value.
    case ControlKind::kBoolButton:
      control.width = description.button.width;
      control.value = 0;
      break;
    case ControlKind::kPercent:
      control.width = description.range.width;
      control.value = 0.0;
      break;
    case ControlKind::kFloat:
      control.value = 0.0;
      break;
    case ControlKind::kBool:
      control.value = 0;
      break;
  }
  return true;
}

LWControl *QL_CALL addControl(LWPanelID handle, const char *typeName,
                              LWPanControlDesc *description,
                              const char *label) {
  return onPanels<LWControl *>(nullptr, [&](PanelModel &m) -> LWControl * {
    Panel *panel = m.findPanel(handle, "addControl");
    if (panel == nullptr || typeName == nullptr) return nullptr;
    // An unknown or refused type gives null without a violation, since a module may ask for a type
    // the host lacks. The faulty descriptions below are recorded as misuse.
    const KindInfo *info = findControlKind(typeName);
    // A type this host does not have, or is told to lack: no control.
    if (info == nullptr || m.refusedTypes.count(typeName) != 0) return nullptr;
    std::string what =
        std::string("addControl: ") + typeName + " on " + m.describe(*panel);
    if (description == nullptr) {
      m.violation(what + " without a description");
      return nullptr;
    }
    // The type must match before takeDescription runs, because the kind alone decides which member
    // of the description is read there.
    if (description->type != info->descriptionType) {
      m.violation(what + " with description type " +
                  std::to_string(description->type) + ", expected " +
                  std::to_string(info->descriptionType));
      return nullptr;
    }
    auto control = std::make_unique<Control>();
    control->panel = panel;
    // The index is the control's place in panel->controls, 0 for the first. It stays right because
    // controls are appended below and destroying one does not remove it.
    control->index = panel->controls.size();
    control->info = info;
    if (label != nullptr) control->label = label;
    // On failure the unfinished control is freed here, before a shell or map entry could refer to
    // it.
    if (!takeDescription(m, *control, *description, what)) return nullptr;
    // The shell's address goes to the module, the control and the map, so m.shells must be a
    // container that does not move its elements as it grows.
    LWControl &shell = m.shells.emplace_back();
    shell.draw = &drawControl;
    shell.get = &getControl;
    shell.set = &setControl;
    shell.privateData = nullptr;
    control->shell = &shell;
    // Later calls bring only the shell, and this entry leads back to the control. The raw pointer
    // stays good after the move below, which hands over ownership without moving the Control
    // itself.
    m.controlsByShell[&shell] = control.get();
    panel->controls.push_back(std::move(control));
    return &shell;
  });
}

}  // namespace

// The module reaches everything above through these pointers, apart from the control functions,
// which addControl puts in each shell.
void fillPanelFuncs(LWPanelFuncs &funcs) {
  funcs.version = 1.0f;
  funcs.create = &create;
  funcs.destroy = &destroy;
  funcs.open = &open;
  funcs.handle = &handleEvents;
  funcs.draw = &drawPanel;
  funcs.close = &close;
  funcs.get = &getPanel;
  funcs.set = &setPanel;
  funcs.addControl = &addControl;
  funcs.destroyControl = &destroyControl;
}

}  // namespace simhost
