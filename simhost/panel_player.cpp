#include "simhost/panel_player.h"

#include <charconv>
#include <cmath>
#include <string>
#include <utility>

#include "simhost/dialog_driver.h"
#include "simhost/report.h"
#include "simhost/text.h"

namespace simhost {

namespace {

// The keyboard function's key is the code's low 16 bits.
constexpr unsigned kKeyCodeMask = 0xFFFFu;
constexpr unsigned kKeyEnter = 13;
constexpr unsigned kKeyEscape = 27;

// The control an action names, or null with the refusal recorded.
Control *target(const PanelModel &model, Panel &panel,
                const DialogAction &action) {
  Control *found = nullptr;
  if (action.controlIndex) {
    if (*action.controlIndex < panel.controls.size())
      found = panel.controls[*action.controlIndex].get();
  } else {
    for (const auto &control : panel.controls)
      if (control->label == action.controlLabel ||
          model.decoded(control->label) == action.controlLabel) {
        found = control.get();
        break;
      }
    // A person types the words, not the padding around them: " 均等" is
    // "均等", " 始点: " is "始点".
    const std::string_view wanted = trimmed(action.controlLabel, " :");
    for (const auto &control : panel.controls) {
      if (found != nullptr || wanted.empty()) break;
      const std::string label = model.decoded(control->label);
      if (trimmed(label, " :") == wanted) found = control.get();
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
void perform(const PanelModel &model, Panel &panel,
             const DialogAction &action) {
  Control *control = target(model, panel, action);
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

bool usable(const Control &control) {
  return !control.destroyed &&
         !(control.drawMode && *control.drawMode == DR_GHOST);
}

// Up and Left move the focus to the previous usable control, Down and
// Right to the next, round the end; true when the key was an arrow that
// found a control.
bool moveFocus(Panel &panel, unsigned code) {
  const bool back = code == kKeyCodeUp || code == kKeyCodeLeft;
  if (!back && code != kKeyCodeDown && code != kKeyCodeRight) return false;
  const std::size_t count = panel.controls.size();
  if (count == 0) return false;
  std::size_t at = panel.focus && *panel.focus < count ? *panel.focus
                                                       : (back ? 0 : count - 1);
  for (std::size_t step = 0; step < count; ++step) {
    at = back ? (at + count - 1) % count : (at + 1) % count;
    if (usable(*panel.controls[at])) {
      panel.focus = at;
      panel.editing.reset();
      return true;
    }
  }
  return false;
}

bool typesIntoNumber(unsigned code) {
  return (code >= '0' && code <= '9') || code == '.' || code == '-' ||
         code == '+' || code == 'e' || code == 'E' || code == kKeyCodeBackspace;
}

// A key typed into the focused number field: the field's text grows (or
// loses its last character), and whenever the text reads as a number the
// value changes and the control's event function runs, as for a `set=`.
// The first key after the field gets the focus replaces what it showed.
bool typeIntoFocus(Panel &panel, unsigned code) {
  if (!typesIntoNumber(code) || !panel.focus ||
      *panel.focus >= panel.controls.size())
    return false;
  Control &control = *panel.controls[*panel.focus];
  if (!usable(control) || !holdsDouble(control.info->kind)) return false;
  if (panel.editing != panel.focus) {
    panel.editing = panel.focus;
    panel.editText.clear();
  }
  if (code == kKeyCodeBackspace) {
    if (!panel.editText.empty()) panel.editText.pop_back();
  } else {
    panel.editText += static_cast<char>(code);
  }
  const std::string &text = panel.editText;
  double value = 0;
  auto parsed = std::from_chars(text.data(), text.data() + text.size(), value,
                                std::chars_format::general);
  if (!text.empty() && parsed.ec == std::errc() &&
      parsed.ptr == text.data() + text.size()) {
    control.value = value;
    if (control.event != nullptr)
      control.event(control.shell, control.eventData);
  }
  return true;
}

// A key press: the panel's keyboard function first; a key it leaves
// (returns 0) is the dialog's own, as in any modal dialog: Esc cancels,
// Enter confirms, the arrows move the focus, and number keys and Backspace
// edit the focused number field; every other key does nothing. A function
// that ended the dialog itself has dealt with the key, whatever it
// returned.
KeyOutcome pressKey(const PanelModel &model, Panel &panel,
                    const DialogAction &action) {
  int taken = 0;
  if (panel.keys != nullptr)
    taken = panel.keys(panel.handle, panel.callbackData, action.key);
  KeyRecord record{action.text.substr(4), action.key, nullptr};
  KeyOutcome outcome = KeyOutcome::kGoOn;
  if (taken != 0) {
    record.takenBy = "module";
  } else if (!panel.destroyed && !model.closeRequested) {
    const unsigned code = action.key & kKeyCodeMask;
    if (code == kKeyEscape) outcome = KeyOutcome::kCancel;
    if (code == kKeyEnter) outcome = KeyOutcome::kConfirm;
    if (outcome != KeyOutcome::kGoOn || moveFocus(panel, code) ||
        typeIntoFocus(panel, code))
      record.takenBy = "host";
  }
  panel.keyRecords.push_back(std::move(record));
  return outcome;
}

nlohmann::json valueJson(const ControlValue &value) {
  if (const int *i = std::get_if<int>(&value)) return *i;
  if (const double *d = std::get_if<double>(&value)) return numberJson(*d);
  return nullptr;
}

template <typename T>
nlohmann::json optionalJson(const std::optional<T> &value) {
  if (value) return *value;
  return nullptr;
}

nlohmann::json keysJson(const Panel &panel) {
  nlohmann::json keys = nlohmann::json::array();
  for (const KeyRecord &record : panel.keyRecords)
    keys.push_back(
        {{"key", record.key},
         {"code", record.code},
         {"takenBy", record.takenBy != nullptr ? nlohmann::json(record.takenBy)
                                               : nlohmann::json(nullptr)}});
  return keys;
}

nlohmann::json controlJson(const PanelModel &model, const Control &control) {
  nlohmann::json out = {
      {"type", control.info->typeName},
      {"label", model.decoded(control.label)},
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
      items.push_back(model.decoded(item));
    out["items"] = std::move(items);
  }
  return out;
}

}  // namespace

int playModal(PanelModel &model, Panel &panel) {
  // Whatever way the run ends, the services are no longer inside an open,
  // and a person's screen is theirs again.
  struct Running {
    PanelModel &model;
    DialogDriver *driver;
    ~Running() {
      model.running = nullptr;
      model.closeRequested = false;
      if (driver != nullptr) driver->closed();
    }
  } scope{model, nullptr};
  model.running = &panel;
  model.closeRequested = false;
  for (const auto &control : panel.controls) {
    control->valueAtOpen = control->value;
    control->valueAtClose = std::monostate();
  }
  panel.editing.reset();
  panel.editText.clear();
  if (panel.place != nullptr) panel.place(panel.handle, panel.callbackData);
  DialogDriver *const driver = model.script.empty() ? model.driver : nullptr;
  if (driver != nullptr) {
    scope.driver = driver;
    driver->opened(model, panel);
  }
  int result = 1;  // a script that runs out leaves the dialog confirmed
  while (!panel.destroyed && !model.closeRequested &&
         (driver != nullptr || !model.script.empty())) {
    DialogAction action;
    if (driver != nullptr) {
      std::optional<DialogAction> next = driver->next(model, panel);
      if (!next) {
        result = 0;
        break;
      }
      action = std::move(*next);
    } else {
      action = model.script.front();
      model.script.pop_front();
    }
    if (action.kind == DialogAction::Kind::kOk) break;
    if (action.kind == DialogAction::Kind::kCancel) {
      result = 0;
      break;
    }
    if (action.kind == DialogAction::Kind::kKey) {
      const KeyOutcome outcome = pressKey(model, panel, action);
      if (outcome == KeyOutcome::kCancel) {
        result = 0;
        break;
      }
      if (outcome == KeyOutcome::kConfirm) break;
    } else {
      perform(model, panel, action);
    }
    if (driver != nullptr && !panel.destroyed && !model.closeRequested)
      driver->show(model, panel);
  }
  if (panel.destroyed) result = 0;
  for (const auto &control : panel.controls)
    control->valueAtClose = control->value;
  panel.confirmed = result != 0;
  return result;
}

nlohmann::json dialogsJson(const PanelModel &model) {
  nlohmann::json dialogs = nlohmann::json::array();
  for (const auto &panel : model.panels) {
    nlohmann::json controls = nlohmann::json::array();
    for (const auto &control : panel->controls)
      controls.push_back(controlJson(model, *control));
    dialogs.push_back({
        {"title", model.decoded(panel->title)},
        {"x", optionalJson(panel->x)},
        {"y", optionalJson(panel->y)},
        {"width", optionalJson(panel->width)},
        {"height", optionalJson(panel->height)},
        {"confirmed", optionalJson(panel->confirmed)},
        {"focus", optionalJson(panel->focus)},
        {"refused", panel->refused},
        {"keys", keysJson(*panel)},
        {"controls", std::move(controls)},
    });
  }
  if (!dialogs.empty() && !model.script.empty()) {
    nlohmann::json unused = nlohmann::json::array();
    for (const DialogAction &action : model.script)
      unused.push_back(action.text);
    dialogs.back()["unused"] = std::move(unused);
  }
  return dialogs;
}

}  // namespace simhost
