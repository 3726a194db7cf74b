// The panel services' interface calls: the functions of "LWPanelServices"
// and of every LWControl, as the module calls them.
#ifndef QUORLINE_SIMHOST_PANEL_CALLS_H
#define QUORLINE_SIMHOST_PANEL_CALLS_H

#include "host/modeler_abi.h"

namespace simhost {

// Points the record's functions at the host's. They carry no context, so
// they reach the panels of the current run (context.h); outside a run they
// do nothing.
void fillPanelFuncs(LWPanelFuncs &funcs);

}  // namespace simhost

#endif
