/*
 * Compares what a run did with what its scenario expects and collects a text for each difference.
 * matchAt walks expected and actual JSON together and carries two names for the place: a readable
 * path for messages and a JSON pointer for finding the parts to skip. checkExpectations applies it
 * to a finished report. ExpectationCheck applies it as the run goes: beginRun, then activation for
 * each record in order, then endRun. Both number the records without the reloads and gather the
 * texts of all variants in one list.
 */
#include "simhost/expect.h"

#include <cmath>
#include <set>

#include "simhost/report.h"

namespace simhost {

namespace {

std::string shown(const nlohmann::json &value) {
  // A long value is cut to 157 characters plus three dots, 160 in all, so that one big array does
  // not swamp the message.
  std::string text = reportText(value, -1);
  if (text.size() > 160) text = text.substr(0, 157) + "...";
  return text;
}

void mismatch(const nlohmann::json &expected, const nlohmann::json &actual,
              const std::string &path, std::vector<std::string> &out) {
  out.push_back(path + ": expected " + shown(expected) + ", got " +
                shown(actual));
}

bool isNonFiniteText(const nlohmann::json &value) {
  if (!value.is_string()) return false;
  const std::string &text = value.get_ref<const std::string &>();
  return text == "nan" || text == "inf" || text == "-inf";
}

// Only the report's texts match: a non-finite double left in the report
// would be written as null, which is not what the expectation states.
bool nonFiniteMatches(const std::string &text, const nlohmann::json &actual) {
  return actual.is_string() && actual.get_ref<const std::string &>() == text;
}

bool numbersMatch(const nlohmann::json &expected,
                  const nlohmann::json &actual) {
  // One float is enough to compare both as doubles, so 1 matches 1.0. The sign test below is
  // needed because 0.0 == -0.0 holds: an expected 0 does not match a reported -0.0.
  if (!expected.is_number_float() && !actual.is_number_float())
    return expected == actual;  // two integers: exact, at any size
  const double e = expected.get<double>();
  const double a = actual.get<double>();
  return e == a && std::signbit(e) == std::signbit(a);
}

// A JSON pointer's reference token for an object key.
std::string pointerToken(const std::string &key) {
  // Each source character is replaced once, so the ~ of an escape is not escaped again: a/b~c
  // becomes a~1b~0c. Pointers are compared as text, so a path in `windowsDiffers` has to use the
  // same escapes.
  std::string token;
  for (char c : key) {
    if (c == '~')
      token += "~0";
    else if (c == '/')
      token += "~1";
    else
      token += c;
  }
  return token;
}

// matchExpected, skipping the report's parts at the JSON pointers in
// `skipped`; `pointer` is where `actual` sits in the report.
void matchAt(const nlohmann::json &expected, const nlohmann::json &actual,
             const std::string &path, const std::string &pointer,
             const std::set<std::string> &skipped,
             std::vector<std::string> &out) {
  // Stopping here leaves out the part with everything below it. Only an exact pointer counts, not
  // a prefix of one.
  if (!skipped.empty() && skipped.count(pointer)) return;
  if (expected.is_object()) {
    if (!actual.is_object()) return mismatch(expected, actual, path, out);
    for (auto it = expected.begin(); it != expected.end(); ++it) {
      const std::string keyPath =
          path.empty() ? it.key() : path + "." + it.key();
      const std::string keyPointer = pointer + "/" + pointerToken(it.key());
      // Checked before indexing, because operator[] on a const object needs the key to exist. A
      // missing key never reaches the skip test at the top of matchAt, so it is looked up here as
      // well.
      if (!actual.contains(it.key())) {
        if (!skipped.count(keyPointer))
          out.push_back(keyPath + ": expected " + shown(it.value()) +
                        ", but the report has no such key");
        continue;
      }
      matchAt(it.value(), actual[it.key()], keyPath, keyPointer, skipped, out);
    }
    return;
  }
  if (expected.is_array()) {
    if (!actual.is_array()) return mismatch(expected, actual, path, out);
    // The lengths must agree before elements are paired, or actual[i] could run past the end. One
    // text then stands for the whole array.
    if (expected.size() != actual.size()) {
      out.push_back(path + ": expected " + std::to_string(expected.size()) +
                    " elements, got " + std::to_string(actual.size()) +
                    ": expected " + shown(expected) + ", got " + shown(actual));
      return;
    }
    for (std::size_t i = 0; i < expected.size(); ++i)
      matchAt(expected[i], actual[i], path + "[" + std::to_string(i) + "]",
              pointer + "/" + std::to_string(i), skipped, out);
    return;
  }
  if (expected.is_number()) {
    if (!actual.is_number() || !numbersMatch(expected, actual))
      mismatch(expected, actual, path, out);
    return;
  }
  if (isNonFiniteText(expected)) {
    if (!nonFiniteMatches(expected.get<std::string>(), actual))
      mismatch(expected, actual, path, out);
    return;
  }
  if (expected != actual) mismatch(expected, actual, path, out);
}

// On Windows the system around the module is the real one: the parts of
// the report that a scenario declares in `windowsDiffers` are what that
// system makes them, not what the scenario expects of the stand-in.
std::set<std::string> partsNotHeld(const Scenario &scenario) {
  std::set<std::string> pointers;
#if defined(_WIN32)
  for (const WindowsDifference &difference : scenario.windowsDiffers)
    pointers.insert(difference.path);
#else
  (void)scenario;
#endif
  return pointers;
}

// One run's expectations: `expects` holds one per activation of the
// scenario; `report` is the run's report, at `pointer` in the whole one.
void checkRun(const Scenario &scenario,
              const std::vector<nlohmann::json> &expects,
              const nlohmann::json &expect, const nlohmann::json &report,
              int exitCode, const std::string &label,
              const std::string &pointer, const std::set<std::string> &skipped,
              std::vector<std::string> &out) {
  const nlohmann::json empty = nlohmann::json::array();
  // Refers to the report's own list without copying it. `empty` is a named object because the
  // reference may be bound to it for the rest of the function.
  const nlohmann::json &records =
      report.contains("activations") ? report["activations"] : empty;
  std::size_t recordIndex = 0;
  for (std::size_t i = 0; i < scenario.activations.size(); ++i) {
    const Activation &activation = scenario.activations[i];
    if (activation.reload) continue;
    // Counted even when nothing is expected of the activation, since it has a record all the same,
    // while a reload has none. With activations A, reload, B, the expectation of B is at 2 and its
    // record at 1: messages say 2, the pointer says 1.
    const std::size_t at = recordIndex++;
    if (i >= expects.size() || expects[i].is_null()) continue;
    const std::string where = label + "activations[" + std::to_string(i) +
                              "] (" + activation.command + ")";
    if (at >= records.size()) {
      out.push_back(where + ": the report has no record for it");
      continue;
    }
    matchAt(expects[i], records[at], where,
            pointer + "/activations/" + std::to_string(at), skipped, out);
  }
  if (!expect.is_null()) {
    nlohmann::json actual = report;
    // Set on a copy of the report, so that an expectation can name the exit code like any other
    // key of the run.
    actual["exitCode"] = exitCode;
    // A path of the run's own keys reads as one of the whole report.
    const std::string prefix =
        label.empty() ? "" : label.substr(0, label.size() - 2);
    matchAt(expect, actual, prefix, pointer, skipped, out);
  }
}

}  // namespace

void matchExpected(const nlohmann::json &expected, const nlohmann::json &actual,
                   const std::string &path, std::vector<std::string> &out) {
  matchAt(expected, actual, path, "", {}, out);
}

std::vector<std::string> checkExpectations(const Scenario &scenario,
                                           const RunOutcome &outcome) {
  std::vector<std::string> out;
  const std::set<std::string> skipped = partsNotHeld(scenario);
  const nlohmann::json &report = outcome.report;
  if (scenario.variants.empty()) {
    std::vector<nlohmann::json> expects;
    for (const Activation &activation : scenario.activations)
      expects.push_back(activation.expect);
    checkRun(scenario, expects, scenario.expect, report, outcome.exitCode, "",
             "", skipped, out);
    return out;
  }
  const nlohmann::json empty = nlohmann::json::array();
  const nlohmann::json &runs =
      report.contains("variants") ? report["variants"] : empty;
  for (std::size_t i = 0; i < scenario.variants.size(); ++i) {
    const Variant &variant = scenario.variants[i];
    const std::string label =
        "variants[" + std::to_string(i) + "] (" + variant.name + ")";
    // A variant without a record gives one text, and the variants after it are still checked.
    if (i >= runs.size() || !runs[i].is_object()) {
      out.push_back(label + ": the report has no record for it");
      continue;
    }
    const nlohmann::json &run = runs[i];
    // The variant's own exit code counts when its record holds an integer; otherwise the outcome's
    // stands in for it.
    const int exitCode =
        run.contains("exitCode") && run["exitCode"].is_number_integer()
            ? run["exitCode"].get<int>()
            : outcome.exitCode;
    checkRun(scenario, variant.activationExpect, variant.expect, run, exitCode,
             label + ": ", "/variants/" + std::to_string(i), skipped, out);
  }
  return out;
}

// The scenario is kept by reference and beginRun takes pointers into it, so it must outlive this
// object.
ExpectationCheck::ExpectationCheck(const Scenario &scenario)
    : scenario_(scenario), skipped_(partsNotHeld(scenario)) {
  for (const Activation &activation : scenario.activations)
    ownExpects_.push_back(activation.expect);
}

// Must come before activation and endRun, which read through the pointers set here. The record
// count starts again at 0, as each run has its own list, but unmet_ is left alone so that texts
// add up over the runs.
void ExpectationCheck::beginRun(std::optional<std::size_t> variant) {
  records_ = 0;
  if (!variant) {
    expects_ = &ownExpects_;
    expect_ = &scenario_.expect;
    label_.clear();
    pointer_.clear();
    return;
  }
  const Variant &chosen = scenario_.variants[*variant];
  expects_ = &chosen.activationExpect;
  expect_ = &chosen.expect;
  label_ = "variants[" + std::to_string(*variant) + "] (" + chosen.name + "): ";
  pointer_ = "/variants/" + std::to_string(*variant);
}

void ExpectationCheck::activation(std::size_t index,
                                  const ActivationRecord &record) {
  // Taken before the early return, so that an activation without expectations still uses up its
  // record's place. The caller therefore has to pass those records too, in order.
  const std::size_t at = records_++;
  if (index >= expects_->size() || (*expects_)[index].is_null()) return;
  const nlohmann::json &expected = (*expects_)[index];
  const std::string where = label_ + "activations[" + std::to_string(index) +
                            "] (" + scenario_.activations[index].command + ")";
  // The moves are the record's bulk: made into JSON only when expected.
  const nlohmann::json actual =
      activationJson(record, expected.contains("moves"));
  matchAt(expected, actual, where,
          pointer_ + "/activations/" + std::to_string(at), skipped_, unmet_);
}

// Only the parts of the scene that the expectation names are made into JSON, which spares the work
// for large scenes.
void ExpectationCheck::endRun(const Scene &finalScene, int exitCode) {
  if (expect_->is_null()) return;
  nlohmann::json actual = nlohmann::json::object();
  if (expect_->contains("foreground"))
    actual["foreground"] = positionsJson(finalScene.foreground.positions);
  if (expect_->contains("background"))
    actual["background"] = positionsJson(finalScene.background.positions);
  if (expect_->contains("selected"))
    actual["selected"] = selectionJson(finalScene);
  actual["exitCode"] = exitCode;
  const std::string prefix =
      label_.empty() ? "" : label_.substr(0, label_.size() - 2);
  matchAt(*expect_, actual, prefix, pointer_, skipped_, unmet_);
}

// `at` moves on only for activations that are not reloads, which pairs each record with its
// activation's place in the scenario.
void ExpectationCheck::run(std::optional<std::size_t> variant,
                           const RunRecords &records) {
  beginRun(variant);
  std::size_t at = 0;
  for (std::size_t i = 0; i < scenario_.activations.size(); ++i) {
    if (scenario_.activations[i].reload) continue;
    if (at >= records.activations.size()) break;
    activation(i, records.activations[at++]);
  }
  endRun(records.finalScene, records.exitCode);
}

}  // namespace simhost
