#include "host/panels.h"

namespace ql {

int getControlInt(LWControl *control, int attribute) {
  LWValue value{};
  value.intv.type = LWT_INTEGER;
  control->get(control, attribute, &value);
  return value.intv.value;
}

void setControlInt(LWControl *control, int attribute, int value) {
  LWValue tagged{};
  tagged.intv.type = LWT_INTEGER;
  tagged.intv.value = value;
  control->set(control, attribute, &tagged);
}

double getControlDouble(LWControl *control, int attribute) {
  LWValue value{};
  value.flt.type = LWT_FLOAT;
  control->get(control, attribute, &value);
  return value.flt.value;
}

void setControlDouble(LWControl *control, int attribute, double value) {
  LWValue tagged{};
  tagged.flt.type = LWT_FLOAT;
  tagged.flt.value = value;
  control->set(control, attribute, &tagged);
}

void setControlPointer(LWControl *control, int attribute, void *value) {
  LWValue tagged{};
  tagged.ptr.type = LWT_POINTER;
  tagged.ptr.ptr = value;
  control->set(control, attribute, &tagged);
}

void setControlEvent(LWControl *control, LWCtlEventFunc event,
                     void *eventData) {
  setControlPointer(control, CTL_USERDATA, eventData);
  setControlPointer(control, CTL_USEREVENT, functionPointer(event));
}

void setPanelInt(const LWPanelFuncs *panels, LWPanelID panel, int attribute,
                 int value) {
  panels->set(panel, attribute, &value);
}

void setPanelPointer(const LWPanelFuncs *panels, LWPanelID panel, int attribute,
                     void *value) {
  panels->set(panel, attribute, value);
}

// The host keeps functions in the pointer member of its values; on the
// 64-bit targets a function pointer and a data pointer have one width.
void *functionPointer(LWCtlEventFunc function) {
  return reinterpret_cast<void *>(function);
}

void *functionPointer(LWPanKeyFunc function) {
  return reinterpret_cast<void *>(function);
}

void *functionPointer(LWPanPlaceFunc function) {
  return reinterpret_cast<void *>(function);
}

}  // namespace ql
