/*
 * Turns a selection text into one 0/1 flag per point. The text is split at the word "and", each
 * term yields flags of its own according to its form, and the results are intersected. Both public
 * overloads end in select(); the one without positions passes null, which makes a region term an
 * error. A malformed term throws InputError, so no half-built flags reach the caller.
 */
#include "simhost/selection.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string_view>

#include "simhost/errors.h"
#include "simhost/text.h"

namespace simhost {

namespace {

// Items are separated by commas on one line: only blanks surround them.
std::string_view trim(std::string_view text) { return trimmed(text, " \t"); }

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string quoted(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

// The number must fill the whole trimmed text: "3x", "1 2", an empty text and a value too large
// for size_t all throw. `item` is the full range, so that the message quotes it and not just one
// half.
std::size_t readIndex(std::string_view text, std::string_view item) {
  std::size_t value = 0;
  text = trim(text);
  auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || result.ec != std::errc() ||
      result.ptr != text.data() + text.size())
    throw InputError(quoted(item) + " is not an index or a range like 0-9");
  return value;
}

// "0-9,12": sets the flags of the listed indices.
void markIndices(std::string_view whole, std::vector<unsigned char> &flags) {
  const std::size_t count = flags.size();
  while (!whole.empty()) {
    std::size_t comma = whole.find(',');
    std::string_view item = whole.substr(0, comma);
    whole = comma == std::string_view::npos ? std::string_view()
                                            : whole.substr(comma + 1);
    // The loop ends as soon as nothing is left, so "1,2," would pass unnoticed if the comma were
    // not checked here. An empty item in the middle, as in "1,,2", fails in readIndex instead.
    if (comma != std::string_view::npos && trim(whole).empty())
      throw InputError("a selection must not end with a comma");
    // Only the first dash splits: "1-2-3" leaves "2-3" as the second number, and "-3" an empty
    // first one. readIndex refuses both.
    std::size_t dash = item.find('-');
    std::size_t first = readIndex(item.substr(0, dash), item);
    std::size_t last = dash == std::string_view::npos
                           ? first
                           : readIndex(item.substr(dash + 1), item);
    if (last < first)
      throw InputError("range " + quoted(trim(item)) +
                       " ends before it begins");
    // Since first <= last, this one check covers the whole range. In a layer without points it
    // refuses every index.
    if (last >= count)
      throw InputError("index " + std::to_string(last) +
                       " is out of range: the layer has " +
                       std::to_string(count) + " points");
    // Flags are only ever set here, so items may overlap or repeat: "0-3,2" marks the same points
    // as "0-3".
    for (std::size_t i = first; i <= last; ++i) flags[i] = 1;
  }
}

// A file of indices: one index, range or list per line, "#" to the end of
// a line is a comment. Errors carry the file's name and the line.
void markFromFile(std::string_view name, const std::filesystem::path &baseDir,
                  std::vector<unsigned char> &flags) {
  if (name.empty())
    throw InputError("\"@\" needs a file name: @FILE reads indices from FILE");
  std::filesystem::path file{std::string(name)};
  if (file.is_relative() && !baseDir.empty()) file = baseDir / file;
  std::ifstream stream(file, std::ios::binary);
  if (!stream)
    throw InputError("cannot read the selection file " + file.string());
  std::string line;
  std::size_t number = 0;
  while (std::getline(stream, line)) {
    ++number;
    std::string_view text = line;
    text = text.substr(0, text.find('#'));
    // The stream is binary, so a line that ends in "\r\n" still carries its '\r', which trim()
    // would leave in place.
    text = trimmed(text, " \t\r");
    if (text.empty()) continue;
    try {
      // All lines mark the same flags, so the file selects the union of its lines, unlike terms
      // joined by "and".
      markIndices(text, flags);
    } catch (const InputError &error) {
      throw InputError(file.string() + ":" + std::to_string(number) + ": " +
                       error.what());
    }
  }
  // getline stops the loop at the end of the file and on a read error alike; bad() tells the two
  // apart.
  if (stream.bad())
    throw InputError("cannot read the selection file " + file.string());
}

// A decimal number (no hex, no "inf" or "nan"): a region's bounds must be
// finite for "never selects NaN" to mean what it says.
double readNumber(std::string_view text, std::string_view term) {
  text = trim(text);
  std::string_view digits = text;
  // from_chars does not accept a leading '+', so one is taken off by hand.
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  double value = 0;
  auto result = std::from_chars(digits.data(), digits.data() + digits.size(),
                                value, std::chars_format::general);
  // from_chars takes its own '-': after a '+' that would be a second sign.
  const bool twoSigns =
      digits.size() < text.size() && !digits.empty() && digits[0] == '-';
  // from_chars reads "inf" and "nan" without an error, hence the isfinite test. For "0x10" it
  // reads 0 and stops at the x, which the end-of-text test catches.
  if (digits.empty() || twoSigns || result.ec != std::errc() ||
      result.ptr != digits.data() + digits.size() || !std::isfinite(value))
    throw InputError(quoted(term) + ": " + quoted(text) +
                     " is not a finite decimal number");
  return value;
}

std::vector<double> readNumbers(std::string_view list, std::string_view term) {
  std::vector<double> numbers;
  // Reads one more item than there are commas, so "1,2," has an empty third item and an empty list
  // an empty first one; readNumber throws for both.
  while (true) {
    std::size_t comma = list.find(',');
    numbers.push_back(readNumber(list.substr(0, comma), term));
    if (comma == std::string_view::npos) break;
    list = list.substr(comma + 1);
  }
  return numbers;
}

enum class Compare { kLess, kLessEqual, kGreater, kGreaterEqual, kEqual };

// NaN fails all five comparisons, so a point whose coordinate on the axis is NaN is not selected.
bool holds(Compare op, double value, double bound) {
  switch (op) {
    case Compare::kLess:
      return value < bound;
    case Compare::kLessEqual:
      return value <= bound;
    case Compare::kGreater:
      return value > bound;
    case Compare::kGreaterEqual:
      return value >= bound;
    case Compare::kEqual:
      return value == bound;
  }
  return false;
}

int axisOf(char c) {
  if (c == 'x' || c == 'X') return 0;
  if (c == 'y' || c == 'Y') return 1;
  if (c == 'z' || c == 'Z') return 2;
  return -1;
}

// An operator anywhere in the term is enough; markComparison checks the form. That way "w>0" gets
// the message about axes and not the one about indices.
bool looksLikeComparison(std::string_view term) {
  return term.find_first_of("<>=") != std::string_view::npos;
}

// "x>0", "y <= -1.5", "z=0": one axis against one number.
void markComparison(std::string_view term,
                    const std::vector<Position> &positions,
                    std::vector<unsigned char> &flags) {
  const int axis = axisOf(term[0]);
  std::size_t at = 1;
  while (at < term.size() && isBlank(term[at])) ++at;
  // The first operator must come right after the axis and its blanks. In "x y>0" the loop stops at
  // the y, index 2, but the operator is at 3, so the term is refused.
  if (axis < 0 || at >= term.size() || term.find_first_of("<>=") != at)
    throw InputError(quoted(term) +
                     ": a comparison is an axis (x, y or z), one of < <= > "
                     ">= = and a number, e.g. x>0");
  // '=' is the case left over when neither branch below applies, and it takes one character.
  // "z==0" therefore leaves "=0", which readNumber refuses.
  Compare op = Compare::kEqual;
  std::size_t length = 1;
  const bool orEqual = at + 1 < term.size() && term[at + 1] == '=';
  if (term[at] == '<') {
    op = orEqual ? Compare::kLessEqual : Compare::kLess;
    length = orEqual ? 2 : 1;
  } else if (term[at] == '>') {
    op = orEqual ? Compare::kGreaterEqual : Compare::kGreater;
    length = orEqual ? 2 : 1;
  }
  // For "y <= -1.5", `at` is 2 and `length` 2, which leaves " -1.5"; readNumber trims the blank.
  const std::string_view rest = term.substr(at + length);
  if (rest.find(',') != std::string_view::npos)
    throw InputError(quoted(term) +
                     ": join a comparison to another term with \" and \", "
                     "not a comma");
  const double bound = readNumber(rest, term);
  for (std::size_t i = 0; i < positions.size(); ++i)
    flags[i] = holds(op, positions[i][static_cast<std::size_t>(axis)], bound);
}

// "box:x0,y0,z0,x1,y1,z1": two opposite corners in any order, faces
// included.
void markBox(std::string_view term, const std::vector<Position> &positions,
             std::vector<unsigned char> &flags) {
  const std::vector<double> n = readNumbers(term.substr(4), term);
  if (n.size() != 6)
    throw InputError(quoted(term) +
                     ": a box needs 6 numbers (two opposite corners "
                     "x0,y0,z0,x1,y1,z1), found " +
                     std::to_string(n.size()));
  Position low{}, high{};
  // Each axis is sorted by itself, so any two opposite corners will do: 1,0,5 and 0,2,3 give low
  // 0,0,3 and high 1,2,5.
  for (std::size_t a = 0; a < 3; ++a) {
    low[a] = std::min(n[a], n[a + 3]);
    high[a] = std::max(n[a], n[a + 3]);
  }
  for (std::size_t i = 0; i < positions.size(); ++i) {
    // A NaN coordinate fails both comparisons and puts the point outside.
    bool inside = true;
    for (std::size_t a = 0; a < 3; ++a)
      inside =
          inside && positions[i][a] >= low[a] && positions[i][a] <= high[a];
    flags[i] = inside;
  }
}

// "sphere:cx,cy,cz,r": the ball of radius r, its surface included.
void markSphere(std::string_view term, const std::vector<Position> &positions,
                std::vector<unsigned char> &flags) {
  const std::vector<double> n = readNumbers(term.substr(7), term);
  if (n.size() != 4)
    throw InputError(quoted(term) +
                     ": a sphere needs 4 numbers (centre and radius "
                     "cx,cy,cz,r), found " +
                     std::to_string(n.size()));
  if (n[3] < 0)
    throw InputError(quoted(term) + ": the radius must not be negative");
  const double r = n[3];
  // Becomes infinite for r = 1e200 and 0 for r = 1e-200; `plain` is false for both.
  const double limit = r * r;
  // Squares of distances past about 1e154 overflow and those below about
  // 1e-154 vanish, which would put far points inside a huge ball and near
  // ones outside a tiny ball inside it: there distances are taken in radii.
  const bool plain = limit >= std::numeric_limits<double>::min() &&
                     limit <= std::numeric_limits<double>::max() / 4;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    const Position &p = positions[i];
    const double dx = p[0] - n[0], dy = p[1] - n[1], dz = p[2] - n[2];
    // Also false for NaN: a point off by more than r on one axis is out.
    if (!(std::fabs(dx) <= r && std::fabs(dy) <= r && std::fabs(dz) <= r)) {
      flags[i] = 0;
    } else if (plain) {
      // Each square is at most `limit` after the axis test, so the sum is at most about three
      // times that, which the quarter in `plain` keeps finite.
      flags[i] = dx * dx + dy * dy + dz * dz <= limit;
    } else if (r == 0) {
      // With r = 0 the axis test passes only if all three differences are 0, so this point is the
      // centre. It has to be handled before the division below, which would be 0 / 0.
      flags[i] = 1;
    } else {
      // For r = 1e200 and differences of 3e199, 4e199 and 0 the ratios are about 0.3, 0.4 and 0,
      // and their squares add up to about 0.25: inside.
      const double ux = dx / r, uy = dy / r, uz = dz / r;
      flags[i] = ux * ux + uy * uy + uz * uz <= 1;
    }
  }
}

// The text split at each "and" that stands as a word between blanks.
std::vector<std::string_view> splitTerms(std::string_view text) {
  std::vector<std::string_view> terms;
  std::size_t start = 0;
  for (std::size_t i = 0; i + 3 <= text.size(); ++i) {
    // In "x>0 and y<1" the match is at 4, which gives the term "x>0" and moves `start` to 7. The
    // "and" inside "sand" has no blank before it and does not split.
    if (text.compare(i, 3, "and") != 0) continue;
    const bool before = i == 0 || isBlank(text[i - 1]);
    const bool after = i + 3 == text.size() || isBlank(text[i + 3]);
    if (!before || !after) continue;
    terms.push_back(trim(text.substr(start, i - start)));
    start = i + 3;
  }
  // Added even when empty, so there is at least one term and a text that ends in "and" leaves an
  // empty last one for select() to report.
  terms.push_back(trim(text.substr(start)));
  return terms;
}

// One term's flags. `positions` is null when they are not at hand.
std::vector<unsigned char> termFlags(std::string_view term,
                                     const std::vector<Position> *positions,
                                     std::size_t count,
                                     const std::filesystem::path &baseDir) {
  if (term == "all") return std::vector<unsigned char>(count, 1);
  std::vector<unsigned char> flags(count, 0);
  if (term == "none") return flags;
  // Reading term[0] needs a non-empty term; select() throws for an empty one before it calls here.
  // Testing for '@' ahead of the operators lets a file name contain '<', '>' or '='.
  if (term[0] == '@') {
    markFromFile(trim(term.substr(1)), baseDir, flags);
    return flags;
  }
  const bool box = term.rfind("box:", 0) == 0;
  const bool sphere = term.rfind("sphere:", 0) == 0;
  const bool comparison = !box && !sphere && looksLikeComparison(term);
  // Whatever has no other form is read as a list of indices, so a misspelt word fails in
  // readIndex.
  if (!box && !sphere && !comparison) {
    markIndices(term, flags);
    return flags;
  }
  if (positions == nullptr)
    throw InputError(quoted(term) +
                     ": a region needs the points' positions, which are "
                     "not known here");
  if (box)
    markBox(term, *positions, flags);
  else if (sphere)
    markSphere(term, *positions, flags);
  else
    markComparison(term, *positions, flags);
  return flags;
}

std::vector<unsigned char> select(const std::string &text,
                                  const std::vector<Position> *positions,
                                  std::size_t count,
                                  const std::filesystem::path &baseDir) {
  const std::vector<std::string_view> terms = splitTerms(trim(text));
  // An empty text selects nothing. It is settled before the loop, where an empty term means that
  // one side of an "and" is missing.
  if (terms.size() == 1 && terms[0].empty())
    return std::vector<unsigned char>(count, 0);
  // Starts with all flags set, since each term can only clear some.
  std::vector<unsigned char> flags(count, 1);
  for (std::size_t t = 0; t < terms.size(); ++t) {
    if (terms[t].empty())
      throw InputError(t == 0 ? "nothing before \"and\""
                              : "nothing after \"and\"");
    const std::vector<unsigned char> mine =
        termFlags(terms[t], positions, count, baseDir);
    // With five points, "0-2 and 2-4" combines 1,1,1,0,0 with 0,0,1,1,1 and leaves only point 2.
    for (std::size_t i = 0; i < count; ++i) flags[i] &= mine[i];
  }
  return flags;
}

}  // namespace

std::vector<unsigned char> parseSelection(
    const std::string &text, const std::vector<Position> &positions,
    const std::filesystem::path &baseDir) {
  return select(text, &positions, positions.size(), baseDir);
}

std::vector<unsigned char> parseSelection(const std::string &list,
                                          std::size_t count) {
  // The empty base directory leaves a relative @FILE path as written, so it is opened from the
  // current directory.
  return select(list, nullptr, count, {});
}

}  // namespace simhost
