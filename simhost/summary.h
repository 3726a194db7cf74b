// What a person reads after a run of quorline-host.
#ifndef QUORLINE_SIMHOST_SUMMARY_H
#define QUORLINE_SIMHOST_SUMMARY_H

#include <string>

#include "simhost/run.h"

namespace simhost {

// Where the run came from, so that advice names what the person can change:
// the options of `run` or the keys of a scenario file.
enum class SummarySource { kScenario, kCommandLine };

// Per activation: for the pair commands how the points pair up; the
// settings the command used; the module's messages as the host shows them
// ("Warning: Need 2pts or more"), each followed by the host's explanation
// ("host: ..."); the dialogs and every dialog action that was refused or
// ignored; how many points were selected, moved and changed and how far
// they went; whether the edit was kept, and why nothing happened when
// nothing did; every violation. Then what the exit code means.
std::string summaryText(const RunRecords &run,
                        SummarySource source = SummarySource::kScenario);

// The same in parts, for a run printed as it goes: one activation's lines,
// then the last line, which says what the exit code means.
std::string activationSummaryText(const ActivationRecord &record,
                                  const ActivationFacts *facts,
                                  SummarySource source);
std::string exitSummaryText(int exitCode);

}  // namespace simhost

#endif
