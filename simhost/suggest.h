// "did you mean": the nearest of the words a person could have meant.
#ifndef QUORLINE_SIMHOST_SUGGEST_H
#define QUORLINE_SIMHOST_SUGGEST_H

#include <string>
#include <vector>

namespace simhost {

// The candidate closest to `word` by edit distance, ignoring case, when it
// is close enough to be a slip (at most a third of the word's length, and
// at least 2 edits allowed); empty otherwise.
std::string nearestWord(const std::string &word,
                        const std::vector<std::string> &candidates);

}  // namespace simhost

#endif
