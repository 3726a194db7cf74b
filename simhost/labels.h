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
// converter (iconv, or the Windows code-page functions). A byte that does
// not decode is written as \xNN (upper-case hex), so nothing is lost or
// invented, and a backslash appears doubled so that such an escape is never
// ambiguous. Control codes below 0x20 are characters like any other: the
// leading 0x03 of the alignment dialog's axis labels stays U+0003 (the
// report's JSON shows it as \u0003). Only the C1 controls (U+0080 to
// U+009F) are escaped by their bytes: one system's code-page table maps
// stray CP932 bytes onto them where the other refuses the bytes, and both
// must show the same text.
std::string decodeLabel(const std::string &bytes, LabelEncoding encoding);
std::string decodeLabel(const std::string &bytes, unsigned hostBuild);

}  // namespace simhost

#endif
