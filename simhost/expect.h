// Comparing a run's report with what a scenario expects of it.
#ifndef QUORLINE_SIMHOST_EXPECT_H
#define QUORLINE_SIMHOST_EXPECT_H

#include <nlohmann/json.hpp>
#include <optional>
#include <set>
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

// checkExpectations as a run goes, for a report that is never held whole:
// each activation's record as it ends, then the run's end. The texts are
// those checkExpectations gives.
class ExpectationCheck {
 public:
  explicit ExpectationCheck(const Scenario &scenario);
  // The run that follows: the scenario's own (no variant) or its variant
  // `variant`.
  void beginRun(std::optional<std::size_t> variant);
  // `index` is the activation's place in the scenario's list.
  void activation(std::size_t index, const ActivationRecord &record);
  void endRun(const Scene &finalScene, int exitCode);
  // A run already made, from beginRun to endRun.
  void run(std::optional<std::size_t> variant, const RunRecords &records);
  const std::vector<std::string> &unmet() const { return unmet_; }

 private:
  const Scenario &scenario_;
  std::set<std::string> skipped_;
  const std::vector<nlohmann::json> *expects_ = nullptr;
  const nlohmann::json *expect_ = nullptr;
  std::vector<nlohmann::json> ownExpects_;
  std::string label_;
  std::string pointer_;
  std::size_t records_ = 0;
  std::vector<std::string> unmet_;
};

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
