/*
 * Writes numbers and bytes as hex and trims text; nothing is shared between calls, and the trimmed
 * result is a view into the caller's characters, so it must not outlive them.
 */
#include "simhost/text.h"

#include <cstdio>

namespace simhost {

std::string hexText(std::uint64_t value, int digits) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%0*llx", digits,
                static_cast<unsigned long long>(value));
  return text;
}

std::string hexBytes(const std::string &bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (char byte : bytes) {
    // A plain char may be signed: 0x91 would shift to a negative index into the digits.
    auto b = static_cast<unsigned char>(byte);
    hex += kDigits[b >> 4];
    hex += kDigits[b & 0x0F];
  }
  return hex;
}

std::string_view trimmed(std::string_view text, std::string_view space) {
  const std::size_t first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(space);
  return text.substr(first, last - first + 1);
}

}  // namespace simhost
