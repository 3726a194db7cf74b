// What a person reads after a run of quorline-host.
#ifndef QUORLINE_SIMHOST_SUMMARY_H
#define QUORLINE_SIMHOST_SUMMARY_H

#include <string>

#include "simhost/run.h"

namespace simhost {

// Per activation: the messages as the host shows them ("Warning: Need 2pts
// or more"), the dialogs, how many points moved, whether the edit was kept,
// and every violation; then what the exit code means.
std::string summaryText(const RunRecords &run);

}  // namespace simhost

#endif
