/*
 * Scores a word against each candidate with a one-row edit distance table and returns the closest
 * one within a limit that grows with the word's length.
 */
#include "simhost/suggest.h"

#include <algorithm>
#include <cctype>

namespace simhost {

namespace {

std::size_t editDistance(const std::string &a, const std::string &b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                        std::tolower(static_cast<unsigned char>(b[j - 1]));
      // row[j] still holds the previous row's cell, row[j - 1] is already this row's, and diagonal
      // is the previous row's j - 1.
      row[j] =
          std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

std::string nearestWord(const std::string &word,
                        const std::vector<std::string> &candidates) {
  const std::size_t allowed = std::max<std::size_t>(2, word.size() / 3);
  std::string best;
  // One past the limit, so the strict comparison rejects anything farther and keeps the earlier of
  // equals; 9 letters allow 3 edits.
  std::size_t bestDistance = allowed + 1;
  for (const std::string &candidate : candidates) {
    const std::size_t distance = editDistance(word, candidate);
    if (distance < bestDistance) {
      best = candidate;
      bestDistance = distance;
    }
  }
  return best;
}

}  // namespace simhost
