// Small text helpers the host's readers and reports share.
#ifndef QUORLINE_SIMHOST_TEXT_H
#define QUORLINE_SIMHOST_TEXT_H

#include <cstdint>
#include <string>
#include <string_view>

namespace simhost {

// "0x" and `digits` lower-case hex digits, zero-padded: identifiers and
// addresses (16 digits) and descriptor words (8) in the host's texts.
std::string hexText(std::uint64_t value, int digits = 16);

// Lower-case hex of every byte, no separators: "914991f0".
std::string hexBytes(const std::string &bytes);

// `text` without the leading and trailing characters found in `space`.
std::string_view trimmed(std::string_view text,
                         std::string_view space = " \t\r\n");

}  // namespace simhost

#endif
