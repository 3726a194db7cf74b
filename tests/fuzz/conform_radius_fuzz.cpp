// libFuzzer target: the conform's argument text read as its search radius,
// against the slow exact reader of tests/reference. The input is the
// argument (up to its first NUL, as the host hands it over). The number
// the text begins with must be the nearest double to the decimal written
// there, bit for bit, sign and infinities included; the radius must be
// that number when it is greater than 0 and 1.0 otherwise, so never NaN,
// never 0 and never negative.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "conform/radius.h"
#include "tests/reference/decimal_reference.h"

namespace {

std::uint64_t bitsOf(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

[[noreturn]] void fail(const std::string &text, const char *what,
                       double expected, double actual) {
  std::fprintf(stderr, "radius text read wrongly: %s\n  text (%zu bytes): \"",
               what, text.size());
  for (unsigned char c : text.substr(0, 200)) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\')
      std::fputc(c, stderr);
    else
      std::fprintf(stderr, "\\x%02x", c);
  }
  std::fprintf(stderr, "\"%s\n  expected %.17g (%a)\n  actual   %.17g (%a)\n",
               text.size() > 200 ? "..." : "", expected, expected, actual,
               actual);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  const std::string bytes(reinterpret_cast<const char *>(data), size);
  const std::string text = bytes.substr(0, bytes.find('\0'));

  const double expectedPrefix = ql::reference::leadingDecimal(text);
  const double prefix = ql::readDecimalPrefix(text.c_str());
  if (bitsOf(prefix) != bitsOf(expectedPrefix))
    fail(text, "the leading number", expectedPrefix, prefix);

  const double expectedRadius = text.empty() || !(expectedPrefix > 0.0)
                                    ? ql::kDefaultRadius
                                    : expectedPrefix;
  const double radius = ql::conformRadius(text.c_str());
  if (bitsOf(radius) != bitsOf(expectedRadius))
    fail(text, "the radius", expectedRadius, radius);
  if (!(radius > 0.0)) fail(text, "a radius not greater than 0", 1.0, radius);
  return 0;
}
