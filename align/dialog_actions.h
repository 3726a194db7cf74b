// What runs while the alignment dialog is open: the controls' event
// functions, the keyboard and placing functions and the coordinate copy.
// All run inside the host's modal open call and touch no mesh.
#ifndef QUORLINE_ALIGN_DIALOG_ACTIONS_H
#define QUORLINE_ALIGN_DIALOG_ACTIONS_H

#include <cstdint>

#include "align/engine.h"
#include "host/modeler_abi.h"
#include "host/panels.h"

namespace ql {

// The dialog's record, on runAlignDialog's stack while the panel exists.
// The panel services' user_data points at it.
struct AlignDialog {
  GlobalFunc global;
  LWControl *choiceControl;    // seven items, the reference choice
  LWControl *axisToggles[3];   // X, Y, Z
  LWControl *onOffButton;      // "On/Off"
  LWControl *numberFields[3];  // X, Y, Z
  LWControl *evenSpacingToggle;
  LWControl *keepSelectionBox;
  LWControl *copyButton;  // "ClipBrd"
  AlignContext *context;
  std::int32_t centreX;
  std::int32_t centreY;
};

// The keys of the keyboard table beyond Tab, Enter, Space and d, whose
// codes both dialogs take from host/panels.h.
constexpr unsigned kKeyFirstChoice = '1';
constexpr unsigned kKeyLastChoice = '7';
constexpr unsigned kKeyEvenSpacing = 'a';
constexpr unsigned kKeyAxisX = 'q';
constexpr unsigned kKeyAxisY = 'w';
constexpr unsigned kKeyAxisZ = 'e';
constexpr unsigned kKeyKeepSelection = 's';

// Event data: the AlignDialog. Ghosts the number fields for start-to-end,
// otherwise ghosts the even-spacing toggle and shows the chosen row (or
// zeros) in the number fields.
void QL_CALL alignChoiceEvent(LWControl *control, void *dialog);

// Event data: the AlignDialog. All axes off when any is on, else all on.
void QL_CALL alignToggleEvent(LWControl *control, void *dialog);

// Event data: the axis toggle of the edited number field; switches it on.
void QL_CALL alignNumberEvent(LWControl *control, void *axisToggle);

// Event data: the AlignDialog. The selected axes' numbers to the clipboard,
// one "%.16g" line each in X, Y, Z order.
void QL_CALL alignCopyEvent(LWControl *control, void *dialog);

// Callback data: the LWPanelFuncs record, whose user_data is the
// AlignDialog. 1 when the key is in the table, 0 otherwise.
int QL_CALL alignKeyFunction(LWPanelID panel, void *panelFuncs,
                             unsigned int key);

// Callback data: the LWPanelFuncs record. Puts the panel at centreX.
void QL_CALL alignPlaceFunction(LWPanelID panel, void *panelFuncs);

}  // namespace ql

#endif
