#include "conform/radius.h"

#include <charconv>
#include <limits>
#include <system_error>

namespace ql {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The white space atof skips in the C locale.
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

// The decimal exponent of the prefix's leading non-zero digit, saturated:
// enough to tell a prefix too large for a double from one too small, the
// only two ways its conversion can be out of range.
long long leadingExponent(const char *digits, const char *end) {
  long long place = 0;  // the decimal place of the mantissa's first digit
  for (const char *p = digits; p != end && isDigit(*p); ++p) ++place;
  --place;
  const char *at = digits;
  long long leading = 0;
  bool found = false;
  for (; at != end && (isDigit(*at) || *at == '.'); ++at) {
    if (*at == '.') continue;
    if (*at != '0' && !found) {
      leading = place;
      found = true;
    }
    --place;
  }
  if (!found) return 0;
  long long exponent = 0;
  if (at != end && (*at == 'e' || *at == 'E')) {
    ++at;
    const bool negative = at != end && *at == '-';
    if (at != end && (*at == '+' || *at == '-')) ++at;
    for (; at != end && isDigit(*at); ++at)
      if (exponent < 1000000) exponent = exponent * 10 + (*at - '0');
    if (negative) exponent = -exponent;
  }
  return leading + exponent;
}

}  // namespace

double readDecimalPrefix(const char *text) {
  if (!text) return 0.0;
  const char *at = text;
  while (isSpace(*at)) ++at;
  const bool negative = *at == '-';
  if (*at == '+' || *at == '-') ++at;
  const char *digits = at;
  bool anyDigit = false;
  while (isDigit(*at)) {
    ++at;
    anyDigit = true;
  }
  if (*at == '.') {
    ++at;
    while (isDigit(*at)) {
      ++at;
      anyDigit = true;
    }
  }
  if (!anyDigit) return 0.0;
  if (*at == 'e' || *at == 'E') {
    const char *exponent = at + 1;
    if (*exponent == '+' || *exponent == '-') ++exponent;
    if (isDigit(*exponent)) {
      at = exponent;
      while (isDigit(*at)) ++at;
    }
  }
  // from_chars reads the decimal form without the locale's decimal point
  // and rounds correctly; handed only the prefix, it meets nothing else.
  double value = 0.0;
  const std::from_chars_result read =
      std::from_chars(digits, at, value, std::chars_format::general);
  if (read.ec == std::errc::result_out_of_range) {
    value = leadingExponent(digits, at) > 0
                ? std::numeric_limits<double>::infinity()
                : 0.0;
  } else if (read.ec != std::errc() || read.ptr != at) {
    return 0.0;
  }
  return negative ? -value : value;
}

double conformRadius(const char *argument) {
  if (!argument || argument[0] == '\0') return kDefaultRadius;
  const double radius = readDecimalPrefix(argument);
  return radius > 0.0 ? radius : kDefaultRadius;
}

}  // namespace ql
