// The conform's argument text read as its search radius: atof's reading,
// and 1.0 unless that gives a number greater than 0.
#include <gtest/gtest.h>

#include <cmath>

#include "conform/radius.h"

namespace {

struct RadiusCase {
  const char *text;  // null: the command had no argument
  double radius;
};

TEST(ConformRadius, ReadsTheArgumentAsAtofDoes) {
  const RadiusCase cases[] = {
      {nullptr, 1.0},
      {"", 1.0},
      {"0.25", 0.25},
      {"0.25 m", 0.25},  // the rest after the number is ignored
      {"  0.5", 0.5},    // leading white space is skipped
      {"\t\n2", 2.0},
      {"1e-3", 1e-3},
      {"+3.5e1x", 35.0},
      {"0x1p-2", 0.25},  // atof reads hexadecimal floating point too
      {"0", 1.0},
      {"-2", 1.0},
      {"-0", 1.0},
      {"abc", 1.0},  // no number begins the text: 0
      {"m 0.25", 1.0},
      {"nan", 1.0},  // not greater than 0
      {"1e-400", 1.0},  // rounds to 0
      {"1e-310", 1e-310},  // subnormal, still greater than 0
  };
  for (const RadiusCase &c : cases) {
    EXPECT_EQ(ql::conformRadius(c.text), c.radius)
        << "argument " << (c.text ? c.text : "(null)");
  }
  EXPECT_TRUE(std::isinf(ql::conformRadius("inf")));
  EXPECT_TRUE(std::isinf(ql::conformRadius("1e999")));
}

}  // namespace
