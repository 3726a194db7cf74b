/*
 * Reacts to the user while the panel is open by reading and writing the controls themselves, which
 * hold the only copy of the current choice, numbers and toggles until the dialog is read back.
 * Handlers for controls receive the AlignDialog or an axis toggle as data, whereas the keyboard
 * and placing callbacks receive the panel services record and find the dialog through it. Keys
 * change control values directly and call the matching handler where a change has consequences for
 * other controls.
 */
#include "align/dialog_actions.h"

#include <cstdio>

#include "host/desktop.h"
#include "host/panels.h"
#include "host/services.h"

namespace ql {

namespace {

// Three lines of "%.16g\n" take at most 3 x 24 characters.
constexpr std::size_t kCopyTextSize = 3 * 24 + 1;

AlignDialog *dialogOf(void *panelFuncs) {
  return static_cast<AlignDialog *>(
      static_cast<LWPanelFuncs *>(panelFuncs)->user_data);
}

// Flips between 0 and 1; the exclusive-or relies on the control holding just those two values.
void invertControl(LWControl *control) {
  setControlInt(control, CTL_VALUE, getControlInt(control, CTL_VALUE) ^ 1);
}

}  // namespace

// Also called directly, by runAlignDialog and alignKeyFunction, so it takes the choice from the
// control and ignores its first argument. Start-to-end leaves the numbers as they stand; the other
// reference choices overwrite them, typed values included.
void QL_CALL alignChoiceEvent(LWControl *, void *data) {
  AlignDialog *dialog = static_cast<AlignDialog *>(data);
  const int choice = getControlInt(dialog->choiceControl, CTL_VALUE);
  if (choice == kChoiceStartToEnd) {
    for (LWControl *field : dialog->numberFields) field->draw(field, DR_GHOST);
    dialog->evenSpacingToggle->draw(dialog->evenSpacingToggle, DR_RENDER);
    return;
  }
  for (LWControl *field : dialog->numberFields) field->draw(field, DR_RENDER);
  dialog->evenSpacingToggle->draw(dialog->evenSpacingToggle, DR_GHOST);
  if (choice == kChoiceZero) {
    for (LWControl *field : dialog->numberFields) {
      setControlDouble(field, CTL_VALUE, 0.0);
    }
  } else if (choice >= kRowStart && choice < kRowCount) {
    // The choice number is itself the row index, so the row constants must keep the order of the
    // choice items.
    const PositionEntry &row = dialog->context->rows[choice];
    for (int a = kAxisX; a <= kAxisZ; ++a) {
      setControlDouble(dialog->numberFields[a], CTL_VALUE, row.v[a]);
    }
  }
}

void QL_CALL alignToggleEvent(LWControl *, void *data) {
  AlignDialog *dialog = static_cast<AlignDialog *>(data);
  int sum = 0;
  for (LWControl *toggle : dialog->axisToggles) {
    sum += getControlInt(toggle, CTL_VALUE);
  }
  // With only X on the sum is 1 and all three go off; the next press finds 0 and turns all three
  // on.
  const int value = sum != 0 ? 0 : 1;
  for (LWControl *toggle : dialog->axisToggles) {
    setControlInt(toggle, CTL_VALUE, value);
  }
}

void QL_CALL alignNumberEvent(LWControl *, void *axisToggle) {
  setControlInt(static_cast<LWControl *>(axisToggle), CTL_VALUE, 1);
}

void QL_CALL alignCopyEvent(LWControl *, void *data) {
  AlignDialog *dialog = static_cast<AlignDialog *>(data);
  const LWMessageFuncs *messages = dialog->context->messages;
  const auto *display = static_cast<const HostDisplayInfo *>(
      lookupGlobal(dialog->global, LWHOSTDISPLAYINFO_GLOBAL));
  if (!display) {
    showError(messages, "err");
    return;
  }
  int on[3];
  bool any = false;
  // The toggles are read once into an array, so the check for an empty selection and the copying
  // below use the same values.
  for (int a = kAxisX; a <= kAxisZ; ++a) {
    on[a] = getControlInt(dialog->axisToggles[a], CTL_VALUE);
    any = any || on[a] != 0;
  }
  if (!any) {
    showInfo(messages, "Need Axis Select");
    return;
  }
  char text[kCopyTextSize] = {};
  std::size_t length = 0;
  for (int a = kAxisX; a <= kAxisZ; ++a) {
    if (!on[a]) continue;
    const double value = getControlDouble(dialog->numberFields[a], CTL_VALUE);
    // Each line starts on the terminator of the one before: after "0.5\n" length is 4 and the next
    // number is written from text + 4.
    const int written =
        std::snprintf(text + length, sizeof text - length, "%.16g\n", value);
    if (written > 0) length += static_cast<std::size_t>(written);
    // snprintf returns the length it wanted, not what fitted. Capping at 72 keeps the remaining
    // size at 1 or more, so the subtraction above cannot wrap round.
    if (length >= sizeof text) length = sizeof text - 1;
  }
  if (putClipboardText(display, text) == 0) {
    showInfo(messages, "Copied");
  } else {
    showInfo(messages, "ClipBoardErr");
  }
}

int QL_CALL alignKeyFunction(LWPanelID panel, void *panelFuncs,
                             unsigned int key) {
  auto *panels = static_cast<LWPanelFuncs *>(panelFuncs);
  AlignDialog *dialog = dialogOf(panelFuncs);
  const unsigned code = key & kKeyCodeMask;
  switch (code) {
    case kKeyTab:
      setControlInt(dialog->numberFields[kAxisX], CTL_ACTIVATE, 0);
      return 1;
    case kKeyEnter:
    case kKeyDone:
      panels->close(panel);
      return 1;
    case kKeySpace:
      alignToggleEvent(dialog->onOffButton, dialog);
      return 1;
    case kKeyEvenSpacing:
      invertControl(dialog->evenSpacingToggle);
      return 1;
    case kKeyAxisX:
      invertControl(dialog->axisToggles[kAxisX]);
      return 1;
    case kKeyAxisY:
      invertControl(dialog->axisToggles[kAxisY]);
      return 1;
    case kKeyAxisZ:
      invertControl(dialog->axisToggles[kAxisZ]);
      return 1;
    case kKeyKeepSelection:
      invertControl(dialog->keepSelectionBox);
      return 1;
    default:
      break;
  }
  // Key '3' becomes choice 2. The handler is then called by hand so that the numbers and ghosting
  // follow the new choice.
  if (code >= kKeyFirstChoice && code <= kKeyLastChoice) {
    setControlInt(dialog->choiceControl, CTL_VALUE,
                  static_cast<int>(code - kKeyFirstChoice));
    alignChoiceEvent(dialog->choiceControl, dialog);
    return 1;
  }
  return 0;
}

// Uses the centre stored in the dialog before the panel was opened.
void QL_CALL alignPlaceFunction(LWPanelID panel, void *panelFuncs) {
  const auto *panels = static_cast<const LWPanelFuncs *>(panelFuncs);
  setPanelInt(panels, panel, PAN_X, dialogOf(panelFuncs)->centreX);
}

}  // namespace ql
