#include "host/panels.h"

namespace ql {

namespace {

// Tagged values as the host reads them: the type code of the member that
// holds the value, and every other byte zero.
LWValue integerValue(int value) {
  LWValue tagged{};
  tagged.intv.type = LWT_INTEGER;
  tagged.intv.value = value;
  return tagged;
}

LWValue floatValue(double value) {
  LWValue tagged{};
  tagged.flt.type = LWT_FLOAT;
  tagged.flt.value = value;
  return tagged;
}

LWValue pointerValue(void *value) {
  LWValue tagged{};
  tagged.ptr.type = LWT_POINTER;
  tagged.ptr.ptr = value;
  return tagged;
}

// `value` is filled by the host in the member its type code names.
LWValue getControlValue(LWControl *control, int attribute, LWValue value) {
  control->get(control, attribute, &value);
  return value;
}

void setControlValue(LWControl *control, int attribute, LWValue value) {
  control->set(control, attribute, &value);
}

}  // namespace

int getControlInt(LWControl *control, int attribute) {
  return getControlValue(control, attribute, integerValue(0)).intv.value;
}

void setControlInt(LWControl *control, int attribute, int value) {
  setControlValue(control, attribute, integerValue(value));
}

double getControlDouble(LWControl *control, int attribute) {
  return getControlValue(control, attribute, floatValue(0.0)).flt.value;
}

void setControlDouble(LWControl *control, int attribute, double value) {
  setControlValue(control, attribute, floatValue(value));
}

void setControlPointer(LWControl *control, int attribute, void *value) {
  setControlValue(control, attribute, pointerValue(value));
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
