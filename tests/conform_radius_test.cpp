// The conform's argument text read as its search radius: the decimal number
// the text begins with, and 1.0 unless that is greater than 0.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "conform/radius.h"

namespace {

struct RadiusCase {
  const char *text;  // null: the command had no argument
  double radius;
};

std::uint64_t bits(double value) {
  std::uint64_t out;
  std::memcpy(&out, &value, sizeof out);
  return out;
}

const double kInfinity = std::numeric_limits<double>::infinity();

TEST(ConformRadius, ReadsTheLeadingDecimalNumber) {
  const RadiusCase cases[] = {
      {nullptr, 1.0},
      {"", 1.0},
      {"0.25", 0.25},
      {"0.25 m", 0.25},  // the rest after the number is ignored
      {"  0.5", 0.5},    // leading white space is skipped
      {"\t\n\v\f\r2", 2.0},
      {"1e-3", 1e-3},
      {"+3.5e1x", 35.0},
      {".5", 0.5},
      {"5.", 5.0},
      {"2e", 2.0},  // an exponent needs a digit: "e" is the rest
      {"2e+", 2.0},
      {"2E2", 200.0},
      {"1.5.3", 1.5},
      {"0", 1.0},
      {"-2", 1.0},
      {"-0", 1.0},
      {".", 1.0},  // no digit: no number
      {"+", 1.0},
      {"e5", 1.0},
      {"abc", 1.0},  // no number begins the text: 0
      {"m 0.25", 1.0},
      {"1e-400", 1.0},       // too small for a double: 0
      {"1e-310", 1e-310},    // subnormal, still greater than 0
      {"1e999", kInfinity},  // too large: infinity, greater than 0
      {"0.000000000000000000001e330", kInfinity},
      {"100000000000000000000e-330", 1e-310},
  };
  for (const RadiusCase &c : cases) {
    EXPECT_EQ(bits(ql::conformRadius(c.text)), bits(c.radius))
        << "argument " << (c.text ? c.text : "(null)") << " gave "
        << ql::conformRadius(c.text) << ", expected " << c.radius;
  }
}

// The C library's readers also take these forms; the documents read the
// decimal form only, so each is a text that begins with no number, or
// with the decimal number before them.
TEST(ConformRadius, ReadsNoOtherFormOfNumber) {
  const char *const texts[] = {
      "inf",    "-inf",   "INF",  "Infinity", "+infinity", "nan",
      "NaN",    "nan(1)", "-nan", "0x10",     "0X10",      "0x0.4",
      "0x1p-2", " 0x1p3", "0x",   "0b101",
  };
  for (const char *text : texts)
    EXPECT_EQ(bits(ql::conformRadius(text)), bits(1.0)) << "argument " << text;
  // "0x10" is the decimal 0 followed by the rest "x10".
  EXPECT_EQ(bits(ql::readDecimalPrefix("0x10")), bits(0.0));
  EXPECT_EQ(bits(ql::readDecimalPrefix("7x10")), bits(7.0));
  EXPECT_EQ(bits(ql::readDecimalPrefix("-1e999")), bits(-kInfinity));
  EXPECT_EQ(bits(ql::readDecimalPrefix("-0")), bits(-0.0));
}

// The nearest double, rounding halfway cases to even, on every build: the
// expected values are written in hexadecimal so that they do not depend on
// a decimal reader.
TEST(ConformRadius, RoundsToTheNearestDouble) {
  const RadiusCase cases[] = {
      {"0.1", 0x1.999999999999ap-4},
      {"0.1000000000000000055511151231257827021181583404541015625",
       0x1.999999999999ap-4},        // 0.1's double, exactly
      {"9007199254740993", 0x1p53},  // halfway: to even
      {"9007199254740993.00000000000000000000000001",
       0x1.0000000000001p53},  // just past halfway
      {"9007199254740995", 0x1.0000000000002p53},
      {"2.2250738585072011e-308", 0x0.fffffffffffffp-1022},
      {"2.2250738585072012e-308", 0x1p-1022},
      {"1.7976931348623157e308", 0x1.fffffffffffffp1023},
      {"1.7976931348623159e308", kInfinity},  // past the largest double
      {"4.9e-324", 0x0.0000000000001p-1022},
      {"2e-324", 1.0},  // below half the smallest subnormal: 0
      {"0.30000000000000004", 0x1.3333333333334p-2},
  };
  for (const RadiusCase &c : cases)
    EXPECT_EQ(bits(ql::conformRadius(c.text)), bits(c.radius))
        << "argument " << c.text << " gave " << ql::conformRadius(c.text);
}

}  // namespace
