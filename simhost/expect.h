// Comparing a run's report with what a scenario expects of it.
#ifndef QUORLINE_SIMHOST_EXPECT_H
#define QUORLINE_SIMHOST_EXPECT_H

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "simhost/run.h"
#include "simhost/scenario.h"

namespace simhost {

// Every expectation of the scenario (per activation and for the whole run)
// that the outcome does not meet; empty when all are met. Each text names
// the activation, the key path, the expected and the actual value.
std::vector<std::string> checkExpectations(const Scenario &scenario,
                                           const RunOutcome &outcome);

// The matching rule on its own: an object matches when each expected key
// matches (extra actual keys allowed); an array when it has the same length
// and each element matches; numbers when equal as doubles with the sign of
// zero significant; "nan", "inf", "-inf" match those texts of the report
// (never a bare non-finite double, which would be written as null); other
// scalars must be equal. Mismatches are appended to `out`, each prefixed by
// `path`.
void matchExpected(const nlohmann::json &expected, const nlohmann::json &actual,
                   const std::string &path, std::vector<std::string> &out);

}  // namespace simhost

#endif
