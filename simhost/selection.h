// Which points of a layer are selected: "all", "none", or indices and
// ranges such as "0-9,12".
#ifndef QUORLINE_SIMHOST_SELECTION_H
#define QUORLINE_SIMHOST_SELECTION_H

#include <cstddef>
#include <string>
#include <vector>

namespace simhost {

// One flag per point of a layer of `count` points (1: selected). Throws
// InputError for a malformed list or an index outside the layer; the
// message names the offending item but not the key.
std::vector<unsigned char> parseSelection(const std::string &list,
                                          std::size_t count);

}  // namespace simhost

#endif
