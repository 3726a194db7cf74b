// The operating system the module sees around the host: the desktop, global
// memory and the clipboard. Non-Windows builds play it with the stand-in
// library; on Windows it is the real system, with the module's calls of
// global memory and the clipboard passing through the host on their way.
#ifndef QUORLINE_SIMHOST_SYSTEM_H
#define QUORLINE_SIMHOST_SYSTEM_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "simhost/scenario.h"

namespace simhost {

// A fresh system for a scenario: its desktop, the failures it arms, an
// empty clipboard.
void resetSystem(const HostSettings &host);

// Blocks of global memory neither freed nor handed to the clipboard.
std::size_t outstandingSystemBlocks();

// The CF_TEXT text on the clipboard, or nothing.
std::optional<std::string> systemClipboard();

// After an activation: the misuse the system saw (blocks freed twice, a
// clipboard left open, blocks leaked since `blocksBefore`), one text each;
// the record of it is cleared.
std::vector<std::string> takeSystemProblems(std::size_t blocksBefore);

}  // namespace simhost

#endif
