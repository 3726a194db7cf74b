// Live dialogs on a terminal: each panel the module opens is drawn on the
// terminal of standard input and output, and the person's keys are its
// actions, delivered exactly as a script's `key=` actions are.
#ifndef QUORLINE_SIMHOST_TERMINAL_DIALOG_H
#define QUORLINE_SIMHOST_TERMINAL_DIALOG_H

#include <memory>

#include "simhost/dialog_driver.h"

namespace simhost {

// True when standard input and standard output are both a terminal.
bool standardStreamsAreTerminals();

// The driver for the person at that terminal, or null where this build has
// none (Windows consoles: live dialogs there need --dialog).
std::unique_ptr<DialogDriver> makeTerminalDialogs();

}  // namespace simhost

#endif
