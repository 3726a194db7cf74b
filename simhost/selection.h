// Which points of a layer are selected, from a selection text: "all",
// "none", indices and ranges such as "0-9,12", a file of them ("@FILE"),
// or a region of space ("x>0", "box:...", "sphere:..."); terms joined by
// " and " select the points that every term selects.
#ifndef QUORLINE_SIMHOST_SELECTION_H
#define QUORLINE_SIMHOST_SELECTION_H

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "simhost/scene.h"

namespace simhost {

// One flag per point of `positions` (1: selected). Regions are judged on
// these positions; a NaN coordinate is never inside one. A relative @FILE
// is taken from `baseDir`. Throws InputError for a malformed text, an
// unreadable file or an index outside the layer; the message names the
// offending term but not the key.
std::vector<unsigned char> parseSelection(
    const std::string &text, const std::vector<Position> &positions,
    const std::filesystem::path &baseDir);

// The same for a layer of `count` points whose positions are not at hand:
// indices, ranges and files only; a region is an error.
std::vector<unsigned char> parseSelection(const std::string &list,
                                          std::size_t count);

}  // namespace simhost

#endif
