// The search radius of the background conform, read from the command's
// argument text.
#ifndef QUORLINE_CONFORM_RADIUS_H
#define QUORLINE_CONFORM_RADIUS_H

namespace ql {

constexpr double kDefaultRadius = 1.0;

// The decimal number the text begins with, when it is greater than 0;
// kDefaultRadius otherwise. Leading white space is skipped and the longest
// prefix of the form [+-]digits[.digits][(e|E)[+-]digits] is read (at least
// one digit before or after the point); the rest is ignored, and a text
// that begins with no such number reads as 0. Only that form is read, on
// every build: not "inf", "nan" or hexadecimal floating point, which the C
// library's readers also take. The prefix converts to the nearest double;
// one too large for a double is infinity (and so the radius), one too small
// is 0. No unit is read: the radius is in host units.
double conformRadius(const char *argument);

// The reading above without the rule of the default: the number the text
// begins with, or 0.
double readDecimalPrefix(const char *text);

}  // namespace ql

#endif
