// Selections by region and from files, judged on a small layer whose
// expected sets can be checked by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "simhost/errors.h"
#include "simhost/selection.h"
#include "simhost_support.h"

namespace {

using simhost::InputError;
using simhost::Position;

// Judges simhost::parseSelection by giving it a selection text, a vector of positions and a folder
// for relative file names. What comes back holds one flag per point, which indicesOf turns into a
// list of indices that a table row can state by hand. Texts that must be refused are checked
// through the InputError they raise, mostly by a fragment of its message. The small layer below is
// constant and shared by the tests; its point 4 has no usable x, which shows where a comparison
// must leave a point out.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

//   index  x     y     z
//   0      0     0     0
//   1      1     0     0
//   2     -1     2     0
//   3      0    -1.5   1
//   4      NaN   0     0
//   5      2     2     2
const std::vector<Position> kLayer = {{0, 0, 0},    {1, 0, 0},    {-1, 2, 0},
                                      {0, -1.5, 1}, {kNaN, 0, 0}, {2, 2, 2}};

// Walks the flags from the front, so the result is ascending and free of duplicates whatever order
// the text named the points in.
std::vector<std::size_t> indicesOf(const std::vector<unsigned char> &flags) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < flags.size(); ++i)
    if (flags[i]) out.push_back(i);
  return out;
}

TEST(SimhostSelection, RegionsAndTermsSelectTheirPoints) {
  using Set = std::vector<std::size_t>;
  // Terms joined by "and" narrow the set step by step: "x>=0 and z>0 and y<0" starts with 0, 1, 3,
  // 5, keeps 3 and 5 for z, then only 3 for y. Point 4 fails comparisons on x and the boxes, but
  // "z=0" selects it because its z is an ordinary 0.
  struct Case {
    const char *text;
    Set expected;
  } cases[] = {
      {"x>0", {1, 5}},
      {"x >= 0", {0, 1, 3, 5}},
      {"X<0", {2}},
      {"y<=-1.5", {3}},
      {"y < -1.5", {}},
      {"z=0", {0, 1, 2, 4}},
      {"x>+0.5", {1, 5}},
      {"x>=1e0", {1, 5}},
      {"x<1 and y>=0", {0, 2}},
      {"x>=0 and z>0 and y<0", {3}},
      {"box:0,0,0,1,1,1", {0, 1}},
      // Corners in any order; the faces belong to the box.
      {"box: 1,1,1, -1,-2,0", {0, 1, 3}},
      {"box:-10,-10,-10,10,10,10", {0, 1, 2, 3, 5}},
      {"sphere:0,0,0,1", {0, 1}},
      {"sphere:0,0,0,0", {0}},
      {"sphere:2,2,2,0.5 and x>0", {5}},
      {"0-3 and x>=0", {0, 1, 3}},
      {"all and z>0", {3, 5}},
      {"none and x>0", {}},
      // The index syntax is unchanged, NaN points included.
      {"4", {4}},
      {"0-1,4", {0, 1, 4}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(indicesOf(simhost::parseSelection(c.text, kLayer, {})),
              c.expected)
        << c.text;
}

// Balls far larger or smaller than a double's square can hold: the point
// a little past the surface stays out, the one on it stays in.
TEST(SimhostSelection, HugeAndTinyBallsKeepTheirSurface) {
  const double inf = std::numeric_limits<double>::infinity();
  // Squaring 1e200 overflows to infinity and squaring 1e-200 underflows to 0, so comparing plain
  // squares would let in even 1e300 or 1e-190. The second point of the first row lies about
  // 1.27e200 from the centre and stays out; the third lies about 8.66e199 away and stays in.
  struct Case {
    const char *text;
    std::vector<Position> points;
    std::vector<std::size_t> expected;
  } cases[] = {
      {"sphere:0,0,0,1e200",
       {{1e200, 0, 0},
        {9e199, 9e199, 0},
        {5e199, 5e199, 5e199},
        {1e300, 0, 0},
        {inf, 0, 0},
        {0, -inf, 0}},
       {0, 2}},
      {"sphere:0,0,0,1e-200",
       {{1e-200, 0, 0},
        {9e-201, 9e-201, 0},
        {5e-201, 5e-201, 5e-201},
        {1e-190, 0, 0},
        {0, 0, 0}},
       {0, 2, 4}},
      {"sphere:1e300,0,0,1.7e308", {{-1.7e308, 0, 0}, {1.6e308, 0, 0}}, {1}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(indicesOf(simhost::parseSelection(c.text, c.points, {})),
              c.expected)
        << c.text;
}

TEST(SimhostSelection, BadTermsAreNamedInTheError) {
  struct Case {
    const char *text;
    // Only a fragment is searched for, so the rest of the message may change freely. In "x=>0" the
    // operator is read as "=", which leaves ">0" to be reported as the bad number.
    const char *part;  // what the message must say
  } cases[] = {
      {"x>abc", "\"x>abc\": \"abc\" is not a finite decimal number"},
      {"x>0x10", "\"0x10\" is not a finite decimal number"},
      {"x<inf", "\"inf\" is not a finite decimal number"},
      {"x>+-1", "\"+-1\" is not a finite decimal number"},
      {"y>nan", "\"nan\" is not a finite decimal number"},
      {"x>", "\"x>\": \"\" is not a finite decimal number"},
      {"w>0", "\"w>0\": a comparison is an axis (x, y or z)"},
      {"x=>0", "\"x=>0\": \">0\" is not"},
      {"x>0,y<1", "\"x>0,y<1\": join a comparison to another term"},
      {"box:0,0,0,1,1", "a box needs 6 numbers"},
      {"box:0,0,0,1,1,q", "\"box:0,0,0,1,1,q\": \"q\" is not"},
      {"sphere:0,0,0", "a sphere needs 4 numbers"},
      {"sphere:0,0,0,-1", "the radius must not be negative"},
      {"x>0 and", "nothing after \"and\""},
      {"and x>0", "nothing before \"and\""},
      {"x>0 and 9", "index 9 is out of range: the layer has 6 points"},
      {"cube:0", "\"cube:0\" is not an index or a range"},
      {"@", "\"@\" needs a file name"},
  };
  for (const Case &c : cases) {
    try {
      simhost::parseSelection(c.text, kLayer, {});
      // Reached only when the call above returns normally, so a text that is wrongly accepted
      // fails the test instead of passing unnoticed.
      ADD_FAILURE() << c.text << ": no error";
    } catch (const InputError &error) {
      EXPECT_NE(std::string(error.what()).find(c.part), std::string::npos)
          << c.text << ": " << error.what();
    }
  }
  // Without positions at hand a region cannot be judged.
  EXPECT_THROW(simhost::parseSelection("x>0", 6), InputError);
}

TEST(SimhostSelection, FilesListIndicesWithComments) {
  simhost_test::ScratchDir dir("selection");
  // The file mixes a comment line with a CRLF ending, an empty line, an index with blanks and a
  // trailing comment, and a range. Together they give 0, 5 and 2-3, hence the set 0, 2, 3, 5.
  simhost_test::writeFile(dir / "picked.txt",
                          "# the two ends\r\n0\n\n  5  # last\n2-3\n");
  simhost_test::writeFile(dir / "bad.txt", "0\n1\nseven\n");
  // Relative names are taken from the folder given (a scenario's).
  EXPECT_EQ(
      indicesOf(simhost::parseSelection("@picked.txt", kLayer, dir.path())),
      (std::vector<std::size_t>{0, 2, 3, 5}));
  // An absolute name needs no folder, and a file term joins with others: of 0, 2, 3, 5 only point
  // 5 has x above 0.
  EXPECT_EQ(indicesOf(simhost::parseSelection(
                "@" + (dir / "picked.txt").string() + " and x>0", kLayer, {})),
            (std::vector<std::size_t>{5}));
  try {
    simhost::parseSelection("@bad.txt", kLayer, dir.path());
    ADD_FAILURE() << "no error for bad.txt";
  } catch (const InputError &error) {
    // The message names the file and the line counted from 1; "seven" stands on the third.
    EXPECT_NE(std::string(error.what()).find("bad.txt:3: \"seven\" is not"),
              std::string::npos)
        << error.what();
  }
  EXPECT_THROW(simhost::parseSelection("@absent.txt", kLayer, dir.path()),
               InputError);
}

}  // namespace
