// libFuzzer target: the host's OBJ reader and its byte-exact rewrite. The
// input is the file's bytes.
//  - Reading is compared with a reading written out here from the format's
//    rules: the same points, or an error naming the first bad line, and
//    nothing but an InputError ever escapes.
//  - Writing with no point moved gives the input back byte for byte.
//  - Moving some points (chosen from the input's hash, onto ordinary,
//    extreme and non-finite values) and reading the output gives the moved
//    positions, the unmoved ones unchanged, and every line that holds no
//    moved point byte for byte as it was.
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "simhost/errors.h"
#include "simhost/obj.h"
#include "tests/reference/decimal_reference.h"

namespace {

using simhost::ObjFile;
using simhost::Position;

const char kName[] = "fuzz.obj";

struct Line {
  std::size_t begin;  // first byte, after the byte-order mark on line 1
  std::size_t end;    // the end of line, before a CR that ends it
  std::size_t next;   // first byte of the next line
};

std::vector<Line> linesOf(const std::string &text) {
  std::vector<Line> lines;
  std::size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  while (at < text.size()) {
    const std::size_t newline = text.find('\n', at);
    const std::size_t next =
        newline == std::string::npos ? text.size() : newline + 1;
    std::size_t end = newline == std::string::npos ? text.size() : newline;
    if (end > at && text[end - 1] == '\r') --end;
    lines.push_back({at, end, next});
    at = next;
  }
  return lines;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

std::vector<std::string_view> fieldsOf(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && blank(line[at])) ++at;
    const std::size_t start = at;
    while (at < line.size() && !blank(line[at])) ++at;
    if (at > start) fields.push_back(line.substr(start, at - start));
  }
  return fields;
}

// A line whose first field is exactly "v" holds a point.
bool holdsPoint(std::string_view line) {
  const auto fields = fieldsOf(line);
  return !fields.empty() && fields[0] == "v";
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char &c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

enum class Field { kNumber, kBad };

// One coordinate: a decimal number within the range of a double (one that
// rounds to infinity, or to 0 from non-zero digits, is out of range), or
// inf, infinity, nan or nan(chars) in any case; each with a sign.
Field coordinate(std::string_view text, double *value) {
  // One sign at most: "+-1" is not a number.
  if (text.size() > 1 && (text[0] == '+' || text[0] == '-') &&
      (text[1] == '+' || text[1] == '-'))
    return Field::kBad;
  if (ql::reference::wholeDecimal(text, value)) {
    if (std::isinf(*value)) return Field::kBad;
    if (*value == 0.0) {
      for (char c : text) {
        if (c == 'e' || c == 'E') break;
        if (c >= '1' && c <= '9') return Field::kBad;
      }
    }
    return Field::kNumber;
  }
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  const std::string word = lowered(text);
  if (word == "inf" || word == "infinity") {
    *value = negative ? -std::numeric_limits<double>::infinity()
                      : std::numeric_limits<double>::infinity();
    return Field::kNumber;
  }
  bool nan = word == "nan";
  if (!nan && word.size() >= 5 && word.compare(0, 4, "nan(") == 0 &&
      word.back() == ')') {
    nan = true;
    for (std::size_t i = 4; i + 1 < word.size(); ++i) {
      const char c = word[i];
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '_'))
        nan = false;
    }
  }
  if (nan) {
    *value = std::numeric_limits<double>::quiet_NaN();
    return Field::kNumber;
  }
  return Field::kBad;
}

struct Reading {
  std::vector<Position> positions;
  std::vector<std::size_t> pointLines;  // index into the lines, per point
  std::size_t badLine = 0;              // from 1; 0: none
};

Reading expectedReading(const std::string &text,
                        const std::vector<Line> &lines) {
  Reading reading;
  for (std::size_t n = 0; n < lines.size(); ++n) {
    const std::string_view line(text.data() + lines[n].begin,
                                lines[n].end - lines[n].begin);
    if (!holdsPoint(line)) continue;
    const auto fields = fieldsOf(line);
    Position position{};
    for (std::size_t axis = 0; axis < 3; ++axis) {
      const Field field = axis + 1 < fields.size()
                              ? coordinate(fields[axis + 1], &position[axis])
                              : Field::kBad;
      if (field == Field::kBad) {
        reading.badLine = n + 1;
        return reading;
      }
    }
    reading.positions.push_back(position);
    reading.pointLines.push_back(n);
  }
  return reading;
}

bool sameValue(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::memcmp(&a, &b, sizeof a) == 0;
}

bool samePosition(const Position &a, const Position &b) {
  return sameValue(a[0], b[0]) && sameValue(a[1], b[1]) &&
         sameValue(a[2], b[2]);
}

std::string shown(const std::string &text) {
  std::string out;
  for (unsigned char c : text.substr(0, 600)) {
    char buffer[8];
    if ((c >= 0x20 && c < 0x7F && c != '\\') || c == '\n')
      out += static_cast<char>(c);
    else {
      std::snprintf(buffer, sizeof buffer, "\\x%02x", c);
      out += buffer;
    }
  }
  return out + (text.size() > 600 ? "..." : "");
}

[[noreturn]] void fail(const std::string &input, const char *what,
                       const std::string &detail = std::string(),
                       const std::string *output = nullptr) {
  std::fprintf(stderr, "OBJ reader: %s%s%s\n--- input (%zu bytes):\n%s\n", what,
               detail.empty() ? "" : ": ", detail.c_str(), input.size(),
               shown(input).c_str());
  if (output)
    std::fprintf(stderr, "--- output (%zu bytes):\n%s\n", output->size(),
                 shown(*output).c_str());
  std::abort();
}

// Deterministic choices from the input, so a finding replays.
class Choices {
 public:
  explicit Choices(const std::string &bytes) {
    for (unsigned char c : bytes) state_ = (state_ ^ c) * 0x100000001b3ull;
  }
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }

 private:
  std::uint64_t state_ = 0xcbf29ce484222325ull;
};

double movedValue(Choices &choices) {
  static const double kValues[] = {0.0,
                                   -0.0,
                                   0.2,
                                   -1.5,
                                   1e20,
                                   1e-7,
                                   DBL_MAX,
                                   -DBL_MAX,
                                   DBL_MIN,
                                   0x1p-1074,
                                   -0x1p-1074,
                                   std::numeric_limits<double>::infinity(),
                                   -std::numeric_limits<double>::infinity(),
                                   std::numeric_limits<double>::quiet_NaN(),
                                   -std::numeric_limits<double>::quiet_NaN(),
                                   123456789.125,
                                   1e15 + 0.125};
  const std::uint64_t pick = choices.next();
  if (pick % 4 == 0) {  // any bit pattern at all
    const std::uint64_t bits = choices.next();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  return kValues[(pick >> 8) % (sizeof kValues / sizeof kValues[0])];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  const std::string input(reinterpret_cast<const char *>(data), size);
  const std::vector<Line> lines = linesOf(input);
  const Reading want = expectedReading(input, lines);
  // A file in UTF-16 or UTF-32 is refused by its byte-order mark, whatever
  // follows it.
  const bool wideText =
      input.compare(0, 2, "\xFF\xFE") == 0 ||
      input.compare(0, 2, "\xFE\xFF") == 0 ||
      input.compare(0, 4, std::string("\0\0\xFE\xFF", 4)) == 0;

  std::optional<ObjFile> obj;
  try {
    obj = ObjFile::parse(input, kName);
  } catch (const simhost::InputError &error) {
    const std::string message = error.what();
    if (wideText) return 0;
    if (want.badLine == 0) fail(input, "a valid file refused", message);
    const std::string prefix =
        std::string(kName) + ":" + std::to_string(want.badLine) + ": ";
    if (message.compare(0, prefix.size(), prefix) != 0 ||
        message.size() == prefix.size())
      fail(input, "an error that does not name the first bad line",
           message + " (expected it to begin \"" + prefix + "\")");
    return 0;
  } catch (const std::exception &error) {
    fail(input, "an exception other than InputError", error.what());
  }

  if (wideText) fail(input, "a file in UTF-16 or UTF-32 read", "");
  const std::vector<Position> &read = obj->positions();
  if (want.badLine != 0)
    fail(input, "a file with a bad line read",
         "line " + std::to_string(want.badLine));
  if (read.size() != want.positions.size())
    fail(input, "another number of points",
         std::to_string(read.size()) + " read, " +
             std::to_string(want.positions.size()) + " expected");
  for (std::size_t i = 0; i < read.size(); ++i)
    if (!samePosition(read[i], want.positions[i]))
      fail(input, "another position", "point " + std::to_string(i));

  // Nothing moved: the same bytes.
  const std::string same = obj->render(read);
  if (same != input)
    fail(input, "a rewrite without moves changed bytes", "", &same);

  // Some points moved.
  Choices choices(input);
  std::vector<Position> moved = read;
  std::vector<bool> isMoved(read.size(), false);
  for (std::size_t i = 0; i < moved.size(); ++i) {
    if (choices.next() % 3 != 0) continue;
    for (double &v : moved[i])
      if (choices.next() % 2 == 0) v = movedValue(choices);
    isMoved[i] =
        std::memcmp(moved[i].data(), read[i].data(), sizeof moved[i]) != 0;
  }
  const std::string output = obj->render(moved);
  std::optional<ObjFile> back;
  try {
    back = ObjFile::parse(output, "fuzz-out.obj");
  } catch (const std::exception &error) {
    fail(input, "the rewritten file cannot be read", error.what(), &output);
  }
  if (back->positions().size() != moved.size())
    fail(input, "the rewritten file has another number of points", "", &output);
  for (std::size_t i = 0; i < moved.size(); ++i) {
    const Position &now = back->positions()[i];
    const bool ok =
        isMoved[i] ? samePosition(now, moved[i])
                   : std::memcmp(now.data(), read[i].data(), sizeof now) == 0;
    if (!ok)
      fail(input, "the rewritten file reads back another position",
           "point " + std::to_string(i), &output);
  }
  // Every line that holds no moved point keeps its bytes; the lines are
  // matched by their order, so the counts must agree first.
  const std::vector<Line> outLines = linesOf(output);
  if (outLines.size() != lines.size() ||
      output.compare(0, lines.empty() ? input.size() : lines[0].begin, input, 0,
                     lines.empty() ? input.size() : lines[0].begin) != 0)
    fail(input, "the rewrite changed the lines", "", &output);
  std::vector<bool> lineMoved(lines.size(), false);
  for (std::size_t i = 0; i < moved.size(); ++i)
    if (isMoved[i]) lineMoved[want.pointLines[i]] = true;
  for (std::size_t n = 0; n < lines.size(); ++n) {
    if (lineMoved[n]) {
      // A moved point's line keeps its line end.
      if (input.compare(lines[n].end, lines[n].next - lines[n].end, output,
                        outLines[n].end,
                        outLines[n].next - outLines[n].end) != 0)
        fail(input, "the rewrite changed a line end",
             "line " + std::to_string(n + 1), &output);
      continue;
    }
    const std::string_view before(input.data() + lines[n].begin,
                                  lines[n].next - lines[n].begin);
    const std::string_view after(output.data() + outLines[n].begin,
                                 outLines[n].next - outLines[n].begin);
    if (before != after)
      fail(input, "the rewrite changed a line that holds no moved point",
           "line " + std::to_string(n + 1), &output);
  }
  return 0;
}
