// Module-side access to panels and their controls: the tagged values that
// control get/set exchange, and the panel attributes the dialogs set. Both
// dialogs go through these so that every LWValue is tagged the same way.
#ifndef QUORLINE_HOST_PANELS_H
#define QUORLINE_HOST_PANELS_H

#include "host/modeler_abi.h"

namespace ql {

// Key codes as both dialogs' keyboard functions compare them: the low 16
// bits of what the host passes.
constexpr unsigned kKeyCodeMask = 0xFFFFu;
constexpr unsigned kKeyTab = 9;
constexpr unsigned kKeyEnter = 13;
constexpr unsigned kKeySpace = 32;
// Lower-case d confirms either dialog, as Enter does.
constexpr unsigned kKeyDone = 'd';

// Control attributes. Integers travel as LWT_INTEGER, doubles as LWT_FLOAT,
// functions and their data as LWT_POINTER. The results of the host's calls
// are not examined: the dialogs own every control they touch.
int getControlInt(LWControl *control, int attribute);
void setControlInt(LWControl *control, int attribute, int value);
double getControlDouble(LWControl *control, int attribute);
void setControlDouble(LWControl *control, int attribute, double value);
void setControlPointer(LWControl *control, int attribute, void *value);

// The event function of a control (CTL_USEREVENT) and its data
// (CTL_USERDATA), data first.
void setControlEvent(LWControl *control, LWCtlEventFunc event, void *eventData);

// Panel attributes: PAN_X to PAN_H take a pointer to an int; PAN_USERDRAW,
// PAN_USERDATA and PAN_USERKEYS take the pointer itself.
void setPanelInt(const LWPanelFuncs *panels, LWPanelID panel, int attribute,
                 int value);
void setPanelPointer(const LWPanelFuncs *panels, LWPanelID panel, int attribute,
                     void *value);

// Function pointers as the pointer values that the host stores.
void *functionPointer(LWCtlEventFunc function);
void *functionPointer(LWPanKeyFunc function);
void *functionPointer(LWPanPlaceFunc function);

}  // namespace ql

#endif
