// Scenario text as the host reads it: where each fault is, and what is not
// a fault.
#include "simhost/json_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "simhost/errors.h"

namespace {

// Feeds parseJsonText texts that it must refuse, checking the whole message, and texts close to
// those limits that it must accept. A message gives the file, line and column counted from 1, then
// the path of the value where a number is at fault. nested() builds lists inside lists, so its
// depth is also the column of the innermost opening bracket.
std::string nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

struct Refused {
  const char *name;
  std::string text;
  const char *message;
};

TEST(JsonText, FaultsSayWhere) {
  // In the case with objects, the outer object is level 1 and its text before the lists takes 6
  // characters. The 100th bracket therefore opens level 101 at column 6 + 100 = 106.
  const Refused cases[] = {
      {"overflow in a list in an object", "{\"a\": {\"b\": [1,\n  2, -1e400]}}",
       "s.json:2:6: a.b[2]: the number -1e400 is too large for a double"},
      {"overflow after a -0, whose rewriting shifts nothing",
       "[-0, -0,\n -0, 1e999]",
       "s.json:2:6: [3]: the number 1e999 is too "
       "large for a double"},
      {"overflow at the top", "1e999",
       "s.json:1:1: the number 1e999 is too large for a double"},
      {"overflow in a list of lists", "[[0], [0, 0, 2e308]]",
       "s.json:1:14: [1][2]: the number 2e308 is too large for a double"},
      {"one level too deep", nested(101),
       "s.json:1:101: nested deeper than 100 levels"},
      {"too deep in objects", "{\"k\": " + std::string(100, '[') + "}",
       "s.json:1:106: nested deeper than 100 levels"},
      {"a syntax error", "{\"a\": [1,, 2]}",
       "s.json:1:10: not valid JSON: syntax error while parsing value - "
       "unexpected ','; expected '[', '{', or a literal"},
  };
  for (const Refused &c : cases) {
    try {
      simhost::parseJsonText(c.text, "s.json");
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const simhost::InputError &error) {
      // The whole text is compared, so a column off by one fails.
      EXPECT_EQ(std::string(error.what()), c.message) << c.name;
    }
  }
}

TEST(JsonText, WhatIsNoFault) {
  // 100 levels are fine; brackets inside texts are no levels; -0 keeps its
  // sign; the largest double is a number.
  EXPECT_NO_THROW(simhost::parseJsonText(nested(100), "s.json"));
  // Five times the depth limit, but inside a string.
  const std::string text = "\"" + std::string(500, '[') + "\"";
  EXPECT_EQ(simhost::parseJsonText(text, "s.json"), std::string(500, '['));
  const nlohmann::json zero = simhost::parseJsonText("[-0]", "s.json");
  // As an integer, -0 would be plain 0 and lose its sign, so the value has to arrive as a
  // floating-point number before signbit can tell.
  ASSERT_TRUE(zero[0].is_number_float());
  EXPECT_TRUE(std::signbit(zero[0].get<double>()));
  EXPECT_EQ(
      simhost::parseJsonText("1.7976931348623157e308", "s.json").get<double>(),
      1.7976931348623157e308);
}

}  // namespace
