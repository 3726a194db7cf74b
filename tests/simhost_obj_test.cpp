// OBJ meshes: points are the v lines; writing back changes only the
// coordinates of moved points and keeps every other byte.
#include <gtest/gtest.h>

#include <cmath>

#include "simhost/errors.h"
#include "simhost/obj.h"
#include "simhost/selection.h"
#include "simhost_support.h"

namespace {

using simhost::InputError;
using simhost::ObjFile;
using simhost::Position;

TEST(SimhostObj, UnmovedFilesComeBackByteForByte) {
  const std::string files[] = {
      "v 1 2 3\nv 4 5 6\n",
      "# crlf\r\nv 1 2 3\r\nvn 0 0 1\r\nf 1 1 1\r\n",
      "v 1 2 3 0.5 0.25 1\nv  4\t5   6 # spaced\n",
      "v 1 2 3\nv 4 5 6",  // no newline at the end
      "\xEF\xBB\xBFv 1 2 3\n",
      "",
  };
  for (const std::string &content : files) {
    ObjFile obj = ObjFile::parse(content, "mesh.obj");
    EXPECT_EQ(obj.render(obj.positions()), content);
  }
}

TEST(SimhostObj, MovedLinesChangeOnlyTheirCoordinates) {
  const std::string content =
      "# head\r\n"
      "v 1 2 3 0.5 0.25 1\r\n"  // vertex colour kept
      "vt 0.5 0.5\r\n"
      "  v\t4 5 6\r\n"  // leading blanks kept
      "v 7 8 9\r\n"     // moved to where it is: untouched
      "f 1 2 3\r\n"
      "v 0 0 0";  // no newline
  ObjFile obj = ObjFile::parse(content, "mesh.obj");
  ASSERT_EQ(obj.positions().size(), 4u);
  std::vector<Position> moved = obj.positions();
  moved[0] = {0.1, -0.0, 1e300};
  moved[1] = {NAN, INFINITY, 2};
  moved[3] = {1.0 / 3.0, 0, 0};
  const std::string expected =
      "# head\r\n"
      "v 0.1 -0 1e+300 0.5 0.25 1\r\n"
      "vt 0.5 0.5\r\n"
      "  v\tnan inf 2\r\n"
      "v 7 8 9\r\n"
      "f 1 2 3\r\n"
      "v 0.3333333333333333 0 0";
  const std::string written = obj.render(moved);
  EXPECT_EQ(written, expected);
  // The coordinates read back exactly.
  ObjFile back = ObjFile::parse(written, "back.obj");
  EXPECT_EQ(back.positions()[0][0], 0.1);
  EXPECT_TRUE(std::signbit(back.positions()[0][1]));
  EXPECT_EQ(back.positions()[3][0], 1.0 / 3.0);
}

TEST(SimhostObj, MalformedVertexLinesNameFileAndLine) {
  struct Case {
    const char *content;
    const char *message;
  } cases[] = {
      {"v 1 2 3\n# ok\nv 1 2\n",
       "mesh.obj:3: a v line needs three numbers; coordinate 3 is end of "
       "line"},
      {"v 1 x 3\n",
       "mesh.obj:1: a v line needs three numbers; coordinate 2 "
       "is \"x\""},
      {"\r\nv 1 2 3abc\r\n",
       "mesh.obj:2: a v line needs three numbers; coordinate 3 is "
       "\"3abc\""},
      {"v 1 2 1e999\n",
       "mesh.obj:1: coordinate \"1e999\" is out of the "
       "range of a double"},
      {"v\n",
       "mesh.obj:1: a v line needs three numbers; coordinate 1 is "
       "end of line"},
  };
  for (const Case &c : cases) {
    try {
      ObjFile::parse(c.content, "mesh.obj");
      ADD_FAILURE() << "accepted: " << c.content;
    } catch (const InputError &error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

TEST(SimhostObj, WritingReplacesTheTargetWhole) {
  simhost_test::ScratchDir dir("obj");
  simhost_test::writeFile(dir / "in.obj", "v 1 2 3\n");
  simhost_test::writeFile(dir / "out.obj", "old contents\n");
  ObjFile obj = ObjFile::read(dir / "in.obj");
  obj.write(dir / "out.obj", {{4, 5, 6}});
  EXPECT_EQ(simhost_test::readFile(dir / "out.obj"), "v 4 5 6\n");
  // Only the two files remain: the temporary was renamed away.
  std::size_t files = 0;
  for (const auto &entry : std::filesystem::directory_iterator(dir.path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 2u);
  // A folder that cannot be written to leaves nothing behind.
  EXPECT_THROW(obj.write(dir / "no-such-folder" / "out.obj", {{0, 0, 0}}),
               InputError);
  EXPECT_THROW(ObjFile::read(dir / "absent.obj"), InputError);
}

TEST(SimhostSelection, ListsSelectTheirIndices) {
  using Flags = std::vector<unsigned char>;
  struct Case {
    const char *list;
    Flags flags;
  } cases[] = {
      {"all", {1, 1, 1, 1, 1}},   {"none", {0, 0, 0, 0, 0}},
      {"", {0, 0, 0, 0, 0}},      {"2", {0, 0, 1, 0, 0}},
      {"0-1,4", {1, 1, 0, 0, 1}}, {" 1 - 3 , 3 ", {0, 1, 1, 1, 0}},
      {"4-4", {0, 0, 0, 0, 1}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(simhost::parseSelection(c.list, 5), c.flags) << c.list;
  const char *bad[] = {"5", "0-5", "3-1", "-1", "1,", "a", "1;2", "1-2-3"};
  for (const char *list : bad)
    EXPECT_THROW(simhost::parseSelection(list, 5), InputError) << list;
}

}  // namespace
