// The report of a run (JSON) and its human-readable summary. docs/formats.md
// describes the keys.
#ifndef QUORLINE_SIMHOST_REPORT_H
#define QUORLINE_SIMHOST_REPORT_H

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "simhost/recorder.h"
#include "simhost/scene.h"

namespace simhost {

// A double as the report writes it: a number that reads back bit for bit,
// or "nan", "inf", "-inf" (JSON has no such numbers: left to the library,
// each would be written as null).
nlohmann::json numberJson(double value);
nlohmann::json positionsJson(const std::vector<Position> &positions);

// One activation's record with exactly the report's keys. Without
// `withMoves` its "moves" is an empty list, for writers that give the moves
// in their own way.
nlohmann::json activationJson(const ActivationRecord &record,
                              bool withMoves = true);

// The final selection: {"foreground": [indices], "background": [...]}.
nlohmann::json selectionJson(const Scene &scene);

// The report as text. Bytes that are not UTF-8 (a module's message, say)
// are replaced rather than failing the whole report.
std::string reportText(const nlohmann::json &report, int indent = 2);

}  // namespace simhost

#endif
