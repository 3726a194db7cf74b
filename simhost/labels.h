// How the simulated host shows the bytes of a label: decoded the way the
// host build would decode them, as UTF-8 text for the report.
#ifndef QUORLINE_SIMHOST_LABELS_H
#define QUORLINE_SIMHOST_LABELS_H

#include <string>

namespace simhost {

enum class LabelEncoding { kUtf8, kCp932 };

// The encoding in which a host build reads the module's labels: UTF-8 for
// builds 1540 to 2518 inclusive, CP932 (Shift-JIS) for every other build.
LabelEncoding labelEncoding(unsigned hostBuild);

// The label's bytes as UTF-8 text. Decoding is done by the system's own
// converter (iconv, or the Windows code-page functions). What cannot be
// shown as text is written as an escape, so nothing is lost or invented:
// a byte that does not decode, and a character that decodes to a control
// code (such as the leading 0x03 of the alignment dialog's axis labels),
// appear as \xNN with the original bytes in upper-case hex; a backslash
// appears doubled.
std::string decodeLabel(const std::string &bytes, LabelEncoding encoding);
std::string decodeLabel(const std::string &bytes, unsigned hostBuild);

// Lower-case hex of every byte, no separators: "914991f0".
std::string hexBytes(const std::string &bytes);

}  // namespace simhost

#endif
