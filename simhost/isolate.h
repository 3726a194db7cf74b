// `run --isolate` and `scenario --isolate`: the activations run in a child
// process, the same program without --isolate, which leaves a trail of
// what it has done in a progress file. When the module takes the child
// down, this side writes the report from the trail, with the activation
// that was running marked `crashed`, and the program exits with 3.
#ifndef QUORLINE_SIMHOST_ISOLATE_H
#define QUORLINE_SIMHOST_ISOLATE_H

#include <filesystem>
#include <string>
#include <vector>

#include "simhost/scenario.h"

namespace simhost {

// The child's side: appends a line to `progressFile` as each activation
// starts and ends (through the run's activation observer).
void recordProgress(const std::filesystem::path &progressFile,
                    const Scenario *scenario);
// The child's last line: it ended on its own with this exit code.
void recordProgressEnd(const std::filesystem::path &progressFile, int exitCode);

// The parent's side. `arguments` are the program's own, without
// --isolate; `reportTo` is the --report value ("" for none). Returns the
// exit code.
int runIsolated(const std::vector<std::string> &arguments,
                const std::string &reportTo);

}  // namespace simhost

#endif
