// Decimal text to double the slow way: the digits become one exact big
// integer, scaled by the powers of ten and two with exact arithmetic, and
// the quotient is rounded to the nearest double (ties to even) by its
// remainder. Kept only as the reference that the host's and the module's
// readers are fuzzed against, so it shares no code with them and no
// conversion of the C or C++ library.
#ifndef QUORLINE_TESTS_REFERENCE_DECIMAL_REFERENCE_H
#define QUORLINE_TESTS_REFERENCE_DECIMAL_REFERENCE_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace ql {
namespace reference {

// A natural number in base 2^32, least significant limb first, no leading
// zero limbs.
class BigNatural {
 public:
  explicit BigNatural(std::uint32_t value = 0) {
    if (value) limbs_.push_back(value);
  }

  bool isZero() const { return limbs_.empty(); }

  // this = this * factor + addend
  void multiplyAdd(std::uint32_t factor, std::uint32_t addend) {
    std::uint64_t carry = addend;
    for (std::uint32_t &limb : limbs_) {
      const std::uint64_t v = std::uint64_t{limb} * factor + carry;
      limb = static_cast<std::uint32_t>(v);
      carry = v >> 32;
    }
    if (carry) limbs_.push_back(static_cast<std::uint32_t>(carry));
    trim();
  }

  BigNatural shifted(std::size_t bits) const {
    BigNatural out;
    if (isZero()) return out;
    const std::size_t whole = bits / 32;
    const unsigned part = static_cast<unsigned>(bits % 32);
    out.limbs_.assign(whole, 0);
    std::uint32_t carry = 0;
    for (std::uint32_t limb : limbs_) {
      out.limbs_.push_back(part ? (limb << part) | carry : limb);
      carry = part ? limb >> (32 - part) : 0;
    }
    if (carry) out.limbs_.push_back(carry);
    return out;
  }

  std::size_t bitLength() const {
    if (isZero()) return 0;
    std::size_t bits = 32 * (limbs_.size() - 1);
    for (std::uint32_t top = limbs_.back(); top; top >>= 1) ++bits;
    return bits;
  }

  // -1, 0 or 1 as this is less than, equal to or greater than `other`.
  int compare(const BigNatural &other) const {
    if (limbs_.size() != other.limbs_.size())
      return limbs_.size() < other.limbs_.size() ? -1 : 1;
    for (std::size_t i = limbs_.size(); i-- > 0;)
      if (limbs_[i] != other.limbs_[i])
        return limbs_[i] < other.limbs_[i] ? -1 : 1;
    return 0;
  }

  // this -= other; `other` is not greater than this.
  void subtract(const BigNatural &other) {
    std::int64_t borrow = 0;
    for (std::size_t i = 0; i < limbs_.size(); ++i) {
      std::int64_t v = std::int64_t{limbs_[i]} - borrow -
                       (i < other.limbs_.size() ? other.limbs_[i] : 0);
      borrow = v < 0 ? 1 : 0;
      if (v < 0) v += std::int64_t{1} << 32;
      limbs_[i] = static_cast<std::uint32_t>(v);
    }
    trim();
  }

 private:
  void trim() {
    while (!limbs_.empty() && limbs_.back() == 0) limbs_.pop_back();
  }

  std::vector<std::uint32_t> limbs_;
};

// digits * 10^exponent, rounded to the nearest double, ties to even:
// infinity past the largest double, 0 below half the smallest subnormal.
// `digits` holds decimal digits only (possibly none: 0). Exact for any
// exponent while the digits are fewer than a million; beyond ±10^8 the
// exponent only tells infinity from 0.
inline double exactDecimal(std::string_view digits, long long exponent) {
  while (!digits.empty() && digits.front() == '0') digits.remove_prefix(1);
  if (digits.empty()) return 0.0;
  const auto count = static_cast<long long>(digits.size());
  const double inf = std::numeric_limits<double>::infinity();
  // digits is at least 1 and below 10^count.
  if (exponent >= 309) return inf;
  if (exponent + count <= -324) return 0.0;  // below 10^-324 < 2^-1075
  BigNatural numerator;
  for (char c : digits)
    numerator.multiplyAdd(10, static_cast<std::uint32_t>(c - '0'));
  BigNatural denominator(1);
  for (long long i = 0; i < exponent; ++i) numerator.multiplyAdd(10, 0);
  for (long long i = 0; i < -exponent; ++i) denominator.multiplyAdd(10, 0);
  // The binary exponent of the value: floor(log2(numerator / denominator)).
  long long binary = static_cast<long long>(numerator.bitLength()) -
                     static_cast<long long>(denominator.bitLength());
  const bool atLeast =
      binary >= 0 ? numerator.compare(denominator.shifted(
                        static_cast<std::size_t>(binary))) >= 0
                  : numerator.shifted(static_cast<std::size_t>(-binary))
                            .compare(denominator) >= 0;
  if (!atLeast) --binary;
  if (binary >= 1024) return inf;
  // The place of the last bit a double keeps there.
  const long long last = std::max(binary - 52, -1074LL);
  if (last < 0)
    numerator = numerator.shifted(static_cast<std::size_t>(-last));
  else
    denominator = denominator.shifted(static_cast<std::size_t>(last));
  // The quotient has at most 53 bits: found bit by bit.
  std::uint64_t quotient = 0;
  for (int bit = 54; bit >= 0; --bit) {
    const BigNatural part = denominator.shifted(static_cast<std::size_t>(bit));
    if (numerator.compare(part) >= 0) {
      numerator.subtract(part);
      quotient |= std::uint64_t{1} << bit;
    }
  }
  const int half = numerator.shifted(1).compare(denominator);
  if (half > 0 || (half == 0 && (quotient & 1))) ++quotient;
  return std::ldexp(static_cast<double>(quotient), static_cast<int>(last));
}

inline bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// Whether all of `text` is a decimal number
// [+-](digits[.[digits]] | .digits)[(e|E)[+-]digits], and its value.
inline bool wholeDecimal(std::string_view text, double *value) {
  std::size_t at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-'))
    negative = text[at++] == '-';
  std::string digits;
  long long exponent = 0;
  while (at < text.size() && isDecimalDigit(text[at])) digits += text[at++];
  if (at < text.size() && text[at] == '.') {
    ++at;
    while (at < text.size() && isDecimalDigit(text[at])) {
      digits += text[at++];
      --exponent;
    }
  }
  if (digits.empty()) return false;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    bool negativeExponent = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
      negativeExponent = text[at++] == '-';
    if (at == text.size() || !isDecimalDigit(text[at])) return false;
    long long written = 0;
    while (at < text.size() && isDecimalDigit(text[at]))
      written = std::min(written * 10 + (text[at++] - '0'), 100000000LL);
    exponent += negativeExponent ? -written : written;
  }
  if (at != text.size()) return false;
  const double magnitude = exactDecimal(digits, exponent);
  *value = negative ? -magnitude : magnitude;
  return true;
}

// The decimal number that `text` begins with after white space (the C
// locale's), read as the longest prefix that is one; 0 when none is.
inline double leadingDecimal(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && std::string_view(" \t\n\v\f\r").find(text[at]) !=
                                 std::string_view::npos)
    ++at;
  text.remove_prefix(at);
  std::size_t longest = 0;
  while (longest < text.size() &&
         std::string_view("0123456789+-.eE").find(text[longest]) !=
             std::string_view::npos)
    ++longest;
  double value = 0.0;
  for (std::size_t length = longest; length > 0; --length)
    if (wholeDecimal(text.substr(0, length), &value)) return value;
  return 0.0;
}

}  // namespace reference
}  // namespace ql

#endif
