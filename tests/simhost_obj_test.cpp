// OBJ meshes: points are the v lines; writing back changes only the
// coordinates of moved points and keeps every other byte.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "simhost/errors.h"
#include "simhost/obj.h"
#include "simhost/selection.h"
#include "simhost_support.h"

namespace {

using simhost::InputError;
using simhost::ObjFile;
using simhost::ObjProgress;
using simhost::Position;

// The error a parse gives, or "" when it is accepted.
std::string parseError(const std::string &content) {
  try {
    ObjFile::parse(content, "mesh.obj");
  } catch (const InputError &error) {
    return error.what();
  }
  return "";
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::string bitsText(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%a", value);
  return text;
}

double readOne(const std::string &field) {
  const ObjFile obj = ObjFile::parse("v " + field + " 0 0\n", "mesh.obj");
  return obj.positions().at(0)[0];
}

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
    std::string content;
    std::string message;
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
      // Bytes that a terminal acts on are shown escaped, never sent as
      // they are: a NUL would cut the message, a CR overwrite it.
      {std::string("v 1 2 3\0junk\n", 13),
       "mesh.obj:1: a v line needs three numbers; coordinate 3 is "
       "\"3\\0junk\""},
      {"v 1 2\r0 3\n",
       "mesh.obj:1: a v line needs three numbers; coordinate 2 is "
       "\"2\\r0\""},
      {"v 1 2 3\r\r\n",  // one CR ends the line; a second is content
       "mesh.obj:1: a v line needs three numbers; coordinate 3 is "
       "\"3\\r\""},
      {"v 1 \x1B[2J\xC3\xA9\\\" 3\n",
       "mesh.obj:1: a v line needs three numbers; coordinate 2 is "
       "\"\\x1B[2J\\xC3\\xA9\\\\\\\"\""},
      {"v 1 2 " + std::string(40, '7') + "x\n",
       "mesh.obj:1: a v line needs three numbers; coordinate 3 is \"" +
           std::string(32, '7') + "\"..."},
      // One sign at most, and only decimal numbers.
      {"v +-1 0 0\n",
       "mesh.obj:1: a v line needs three numbers; coordinate 1 is "
       "\"+-1\""},
  };
  for (const Case &c : cases) EXPECT_EQ(parseError(c.content), c.message);
}

// Hard cases of decimal reading: each field reads as the double nearest to
// its exact value (ties to even), or is refused when no double holds it.
TEST(SimhostObj, NumbersReadCorrectlyRounded) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char *field;
    double value;
  } cases[] = {
      {"4.9406564584124654e-324", 0x1p-1074},  // smallest subnormal
      {"5e-324", 0x1p-1074},
      {"2.4703282292062328e-324", 0x1p-1074},  // just above half of it
      {"2.2250738585072011e-308", 0x0.fffffffffffffp-1022},
      {"2.2250738585072014e-308", DBL_MIN},
      {"1e308", 1e308},
      {"1.7976931348623157e308", DBL_MAX},
      {"1.7976931348623158e308", DBL_MAX},       // rounds down to the largest
      {"9007199254740993", 9007199254740992.0},  // halfway: to even
      {"9007199254740995", 9007199254740996.0},
      {"0.1", 0.1},
      {"0.30000000000000004", 0.30000000000000004},
      {"1e23", 1e23},
      {"8.589973e9", 8.589973e9},
      {"0.500000000000000166533453693773481063544750213623046875",
       0x1.0000000000002p-1},  // exactly halfway between two doubles
      {"123456789012345678901234567890", 123456789012345678901234567890.0},
      {"0e-999", 0.0},
      {"-0", -0.0},
      {"+0.5", 0.5},
      {"1.", 1.0},
      {".5", 0.5},
      {"00012", 12.0},
      {"1E5", 1e5},
      {"1e+5", 1e5},
      {"-1.5e-5", -1.5e-5},
      {"inf", inf},
      {"+Infinity", inf},
      {"-INF", -inf},
      {"nan", nan},
      {"NaN", nan},
      {"-nan", -nan},
      {"nan(123)", nan},
  };
  for (const Case &c : cases)
    EXPECT_TRUE(sameBits(readOne(c.field), c.value))
        << c.field << " read as " << bitsText(readOne(c.field)) << ", expected "
        << bitsText(c.value);

  const char *tooLarge[] = {"1e309",
                            "1.7976931348623159e308",
                            "-1e999",
                            "1e99999999999999999999",
                            "1e-400",
                            "2.4e-324",
                            "0.1e-999999999999"};
  for (const char *field : tooLarge)
    EXPECT_EQ(parseError(std::string("v 0 ") + field + " 0\n"),
              std::string("mesh.obj:1: coordinate \"") + field +
                  "\" is out of the range of a double");

  const char *notNumbers[] = {"+-1", "-+1",  "++1",  "--1",   "+",    "-",
                              "1e",  "1e+",  ".",    "e5",    "0x10", "1,5",
                              "1_0", "infx", "nanq", "1.2.3", "+-inf"};
  for (const char *field : notNumbers)
    EXPECT_EQ(parseError(std::string("v 0 0 ") + field + "\n"),
              std::string("mesh.obj:1: a v line needs three numbers; "
                          "coordinate 3 is \"") +
                  field + "\"");
}

// Every text the writer and common exporters produce reads back as the
// system's own correctly rounded reading gives it.
TEST(SimhostObj, NumbersReadAsTheSystemReadsThem) {
  std::mt19937_64 random(12345);
  std::string content;
  std::vector<std::string> fields;
  char text[64];
  for (int i = 0; i < 30000; ++i) {
    std::uint64_t bits = random();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isfinite(value)) continue;
    const double scaled = std::ldexp(static_cast<double>(bits >> 11) * 0x1p-53,
                                     static_cast<int>(random() % 80) - 40);
    const char *formats[] = {"%.17g", "%.6f", "%.3e", "%.20g"};
    std::snprintf(text, sizeof text, formats[i % 4], i % 2 ? value : scaled);
    fields.push_back(text);
    content += "v " + fields.back() + " 0 0\n";
  }
  const ObjFile obj = ObjFile::parse(content, "mesh.obj");
  ASSERT_EQ(obj.positions().size(), fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const double expected = std::strtod(fields[i].c_str(), nullptr);
    ASSERT_TRUE(sameBits(obj.positions()[i][0], expected))
        << fields[i] << " read as " << bitsText(obj.positions()[i][0]);
  }
}

TEST(SimhostObj, TextInOtherEncodingsIsRefusedByItsByteOrderMark) {
  struct Case {
    std::string start;
    const char *encoding;
  } cases[] = {
      {std::string("\xFF\xFEv\0 \0"
                   "1\0",
                   8),
       "UTF-16 (little-endian)"},
      {std::string("\xFE\xFF\0v\0 \0"
                   "1",
                   8),
       "UTF-16 (big-endian)"},
      {std::string("\xFF\xFE\0\0v\0\0\0", 8), "UTF-32 (little-endian)"},
      {std::string("\0\0\xFE\xFF\0\0\0v", 8), "UTF-32 (big-endian)"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(parseError(c.start),
              std::string("mesh.obj: the file is ") + c.encoding +
                  " text (its byte-order mark says so); save it as UTF-8 or "
                  "ASCII text");
  // A UTF-8 mark is skipped: the first line is still a v line.
  EXPECT_EQ(
      ObjFile::parse("\xEF\xBB\xBFv 1 2 3\n", "mesh.obj").positions().size(),
      1u);
}

TEST(SimhostObj, LinesAreBoundedInLength) {
  const std::size_t most = ObjFile::kMaxLineBytes;
  const std::string longest = "# " + std::string(most - 2, 'x');
  EXPECT_EQ(parseError("v 1 2 3\n" + longest + "\r\nv 4 5 6\n"), "");
  const std::string message =
      "the line is longer than 1048576 bytes, the most a line may hold; is "
      "this a mesh file?";
  EXPECT_EQ(parseError("v 1 2 3\n" + longest + "x\nv 4 5 6\n"),
            "mesh.obj:2: " + message);
  EXPECT_EQ(parseError("v 1 2 3\n\n" + longest + "x"),
            "mesh.obj:3: " + message);

  // Read from a file, a line without end is refused after the limit, not
  // after the file: the message names its line all the same.
  simhost_test::ScratchDir dir("obj-long");
  simhost_test::writeFile(dir / "endless.obj",
                          "v 1 2 3\n" + std::string(3 * most, '\0'));
  try {
    ObjFile::read(dir / "endless.obj", {});
    ADD_FAILURE() << "accepted";
  } catch (const InputError &error) {
    EXPECT_EQ(std::string(error.what()),
              (dir / "endless.obj").string() + ":2: " + message);
  }
}

TEST(SimhostObj, OnlyRegularFilesAreRead) {
  simhost_test::ScratchDir dir("obj-kinds");
  auto readError = [](const std::filesystem::path &file) -> std::string {
    try {
      ObjFile::read(file, {});
    } catch (const InputError &error) {
      return error.what();
    }
    return "";
  };
  EXPECT_EQ(readError(dir.path()), "cannot read " + dir.path().string() +
                                       ": it is a folder, not a regular file");
#if !defined(_WIN32)
  EXPECT_EQ(readError("/dev/zero"),
            "cannot read /dev/zero: it is a device, not a regular file");
  // A pipe with no writer: refused at once instead of waiting for one.
  const std::filesystem::path fifo = dir / "pipe.obj";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(readError(fifo), "cannot read " + fifo.string() +
                                 ": it is a pipe (FIFO), not a regular file");
  // A link to a regular file is read through.
  simhost_test::writeFile(dir / "mesh.obj", "v 1 2 3\n");
  std::filesystem::create_symlink(dir / "mesh.obj", dir / "link.obj");
  EXPECT_EQ(ObjFile::read(dir / "link.obj", {}).positions().size(), 1u);
#else
  // A device name opens the device, whatever folder and extension it has.
  const std::filesystem::path device = dir / "nul.obj";
  EXPECT_NE(readError(device).find("not a regular file"), std::string::npos)
      << readError(device);
#endif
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

// The kept text is the file's own: a file replaced (renamed over) after it
// was read leaves the text as read, one changed in place stops the write.
TEST(SimhostObj, AFileChangedSinceItWasReadIsNotWrittenFrom) {
  simhost_test::ScratchDir dir("obj-changed");
  const std::filesystem::path mesh = dir / "mesh.obj";
  simhost_test::writeFile(mesh, "# a\nv 1 2 3\nf 1 1 1\n");
  const ObjFile obj = ObjFile::read(mesh, {});
  obj.write(mesh, {{4, 5, 6}}, {});  // over itself, through a rename
  EXPECT_EQ(simhost_test::readFile(mesh), "# a\nv 4 5 6\nf 1 1 1\n");
  obj.write(dir / "again.obj", {{7, 8, 9}}, {});
  EXPECT_EQ(simhost_test::readFile(dir / "again.obj"),
            "# a\nv 7 8 9\nf 1 1 1\n");

  const ObjFile before = ObjFile::read(mesh, {});
  {
    std::ofstream inPlace(mesh, std::ios::binary | std::ios::trunc);
    inPlace << "v 0 0 0\n";
  }
  try {
    before.write(dir / "out.obj", {{1, 1, 1}}, {});
#if !defined(_WIN32)
    ADD_FAILURE() << "written from a changed file";
#endif
  } catch (const InputError &error) {
    EXPECT_EQ(std::string(error.what()),
              "cannot write " + (dir / "out.obj").string() + ": " +
                  mesh.string() +
                  " was changed while the command ran; run it again on the "
                  "file as it is now");
    EXPECT_FALSE(std::filesystem::exists(dir / "out.obj"));
  }
}

// The new text goes to the file a piece at a time: long runs of kept lines
// and many rewritten ones, across the pieces' edges, all come out in order.
TEST(SimhostObj, LargeFilesAreWrittenWhole) {
  std::string content;
  std::string expected;
  std::vector<Position> moved;
  char line[64];
  for (int i = 0; i < 60000; ++i) {
    std::snprintf(line, sizeof line, "v %d 0.000000 -1 0.5\r\n", i);
    content += line;
    Position now{static_cast<double>(i), 0, -1};
    if (i % 3 != 0) {
      now[0] += 0.25;
      std::snprintf(line, sizeof line, "v %.2f 0 -1 0.5\r\n", now[0]);
    }
    expected += line;
    moved.push_back(now);
    if (i % 5000 == 4999) {
      const std::string faces(40000, 'f');
      content += faces + "\n";
      expected += faces + "\n";
    }
  }
  content += "# end";
  expected += "# end";
  const ObjFile obj = ObjFile::parse(content, "mesh.obj");
  ASSERT_EQ(obj.positions().size(), moved.size());
  EXPECT_TRUE(obj.render(moved) == expected);
  simhost_test::ScratchDir dir("obj-large");
  obj.write(dir / "out.obj", moved, {});
  EXPECT_TRUE(simhost_test::readFile(dir / "out.obj") == expected);
  obj.write(dir / "same.obj", obj.positions(), {});
  EXPECT_TRUE(simhost_test::readFile(dir / "same.obj") == content);
}

// Work that takes longer than the delay shows one line, rewritten in place
// and ended when the work is done; quicker work shows nothing.
TEST(SimhostObj, LongReadsAndWritesShowTheirProgress) {
  simhost_test::ScratchDir dir("obj-progress");
  const std::filesystem::path file = dir / "in.obj";
  simhost_test::writeFile(file, "v 1 2 3\nv 4 5 6\n");
  const std::string shownFile = (dir / "progress.txt").string();
  auto shown = [&](auto &&work, double delay) {
    std::FILE *stream = std::fopen(shownFile.c_str(), "wb");
    work(ObjProgress{stream, delay});
    std::fclose(stream);
    return simhost_test::readFile(shownFile);
  };
  ObjFile obj;
  const std::string reading = shown(
      [&](const ObjProgress &progress) { obj = ObjFile::read(file, progress); },
      0.0);
  EXPECT_EQ(reading.rfind("\rreading " + file.string() + ": 100 % (", 0), 0u)
      << reading;
  EXPECT_EQ(reading.back(), '\n');
  EXPECT_EQ(obj.positions().size(), 2u);
  const std::string writing = shown(
      [&](const ObjProgress &progress) {
        obj.write(dir / "out.obj", {{0, 0, 0}, {4, 5, 6}}, progress);
      },
      0.0);
  EXPECT_NE(
      writing.find("\rwriting " + (dir / "out.obj").string() + ": 100 % ("),
      std::string::npos)
      << writing;
  EXPECT_EQ(writing.back(), '\n');
  EXPECT_EQ(
      shown([&](const ObjProgress &progress) { ObjFile::read(file, progress); },
            60.0),
      "");
  // An error ends the line first, so that its message starts on its own.
  simhost_test::writeFile(dir / "bad.obj", "v 1 2\n");
  const std::string failed = shown(
      [&](const ObjProgress &progress) {
        EXPECT_THROW(ObjFile::read(dir / "bad.obj", progress), InputError);
      },
      0.0);
  EXPECT_TRUE(failed.empty() || failed.back() == '\n') << failed;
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
