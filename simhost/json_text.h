// JSON text as the host reads it (scenario files): nlohmann's grammar, with
// a bare -0 that keeps its sign, a bound on nesting, and every error given
// with the line, column and key path where it is.
#ifndef QUORLINE_SIMHOST_JSON_TEXT_H
#define QUORLINE_SIMHOST_JSON_TEXT_H

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

namespace simhost {

// Deeper than this, a value is refused before it is built: copying and
// writing a document recurse once per level, and a few kilobytes of
// brackets would otherwise exhaust the stack. A scenario needs fewer than
// ten levels.
constexpr std::size_t kMaxJsonNesting = 100;

// Throws InputError "NAME:LINE:COLUMN: reason"; a number too large for a
// double names the key path too ("NAME:3:18: foreground.points[0][1]: the
// number 1e999 is too large for a double").
nlohmann::json parseJsonText(const std::string &text,
                             const std::string &sourceName);

}  // namespace simhost

#endif
