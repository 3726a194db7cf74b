// libFuzzer target: the selection text ("all", "none", indices and ranges
// such as "0-9,12", axis comparisons, boxes and spheres, terms joined by
// " and ") against a reading written out here from its rules. Either both
// reject the text or both select the same points; a rejection is an
// InputError with a message, never another exception.
//
// Input layout: byte 0 the layer's point count (255: a layer of 100,000
// points, for wide ranges, read without positions), then the text. Each
// text is read twice: once for a layer whose positions are not at hand
// (a region is then an error), and, unless the layer is the wide one, once
// for points made from the text's own numbers, so that points fall on box
// faces and sphere surfaces, beside NaN, infinities and both zeros.
//
// "@FILE" terms are left to the unit tests: an input with one is skipped.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "simhost/errors.h"
#include "simhost/scene.h"
#include "simhost/selection.h"
#include "tests/reference/decimal_reference.h"

namespace {

using Position = simhost::Position;

// Per point: 0 not selected, 1 selected, 2 either (a point so close to a
// sphere's surface that rounding decides).
using Want = std::vector<unsigned char>;
constexpr unsigned char kEither = 2;

// Thrown by the reading when an input is outside what this target judges.
struct Skip {};

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::vector<std::string_view> splitAt(std::string_view text, char mark) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t at = text.find(mark, start);
    parts.push_back(text.substr(start, at == std::string_view::npos
                                           ? std::string_view::npos
                                           : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// A decimal index that fits a size_t, blanks around it allowed.
std::optional<std::size_t> index(std::string_view text) {
  text = trimBlanks(text);
  if (text.empty()) return std::nullopt;
  std::size_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::size_t>(c - '0');
    if (value > (std::numeric_limits<std::size_t>::max() - digit) / 10)
      return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// A finite decimal number, blanks around it, one sign at most. A nonzero
// number too small for a normal double may be read or refused: such an
// input is skipped.
std::optional<double> number(std::string_view text) {
  text = trimBlanks(text);
  double value = 0;
  if (!ql::reference::wholeDecimal(text, &value) || !std::isfinite(value))
    return std::nullopt;
  if (value != 0 && std::fabs(value) < std::numeric_limits<double>::min())
    throw Skip{};
  if (value == 0) {
    const std::string_view mantissa = text.substr(0, text.find_first_of("eE"));
    if (mantissa.find_first_of("123456789") != std::string_view::npos)
      throw Skip{};
  }
  return value;
}

std::optional<std::vector<double>> numbers(std::string_view list) {
  std::vector<double> out;
  for (std::string_view part : splitAt(list, ',')) {
    const auto value = number(part);
    if (!value) return std::nullopt;
    out.push_back(*value);
  }
  return out;
}

int axis(char c) {
  switch (c) {
    case 'x':
    case 'X':
      return 0;
    case 'y':
    case 'Y':
      return 1;
    case 'z':
    case 'Z':
      return 2;
    default:
      return -1;
  }
}

// Whether p is within r of c, judged with wider numbers than a double so
// that no square overflows or vanishes; kEither close to the surface.
unsigned char inBall(const Position &p, const std::vector<double> &c,
                     double r) {
  long double sum = 0;
  int off = 0;
  long double lone = 0;
  for (std::size_t a = 0; a < 3; ++a) {
    if (std::isnan(p[a])) return 0;
    const long double d =
        static_cast<long double>(p[a]) - static_cast<long double>(c[a]);
    if (d != 0) {
      ++off;
      lone = d;
    }
    sum += d * d;
  }
  if (std::isinf(sum)) return 0;
  // On the surface along one axis, its difference exact: surface included.
  if (off == 1 && std::fabs(lone) == static_cast<long double>(r)) return 1;
  const long double limit = static_cast<long double>(r) * r;
  if (sum < limit * (1 - 1e-9L)) return 1;
  if (sum > limit * (1 + 1e-9L)) return 0;
  return limit == 0 ? (sum == 0 ? 1 : 0) : kEither;
}

// One term's reading, or nothing when it is not valid. `points` null: the
// positions are not at hand.
std::optional<Want> term(std::string_view text,
                         const std::vector<Position> *points,
                         std::size_t count) {
  if (text == "all") return Want(count, 1);
  if (text == "none") return Want(count, 0);
  if (text.front() == '@') throw Skip{};
  const bool box = text.substr(0, 4) == "box:";
  const bool ball = text.substr(0, 7) == "sphere:";
  const bool compare =
      !box && !ball && text.find_first_of("<>=") != std::string_view::npos;
  if (!box && !ball && !compare) {
    Want out(count, 0);
    for (std::string_view item : splitAt(text, ',')) {
      const std::size_t dash = item.find('-');
      const auto first = index(item.substr(0, dash));
      const auto last =
          dash == std::string_view::npos ? first : index(item.substr(dash + 1));
      if (!first || !last || *last < *first || *last >= count)
        return std::nullopt;
      for (std::size_t i = *first; i <= *last; ++i) out[i] = 1;
    }
    return out;
  }
  if (points == nullptr) return std::nullopt;
  Want out(count, 0);
  if (box) {
    const auto n = numbers(text.substr(4));
    if (!n || n->size() != 6) return std::nullopt;
    for (std::size_t i = 0; i < count; ++i) {
      bool inside = true;
      for (std::size_t a = 0; a < 3; ++a) {
        const double low = std::fmin((*n)[a], (*n)[a + 3]);
        const double high = std::fmax((*n)[a], (*n)[a + 3]);
        const double v = (*points)[i][a];
        inside = inside && low <= v && v <= high;
      }
      out[i] = inside;
    }
    return out;
  }
  if (ball) {
    const auto n = numbers(text.substr(7));
    if (!n || n->size() != 4 || (*n)[3] < 0) return std::nullopt;
    for (std::size_t i = 0; i < count; ++i)
      out[i] = inBall((*points)[i], *n, (*n)[3]);
    return out;
  }
  // An axis, blanks, an operator, a number with no comma.
  const int a = axis(text.front());
  std::size_t at = 1;
  while (at < text.size() && blank(text[at])) ++at;
  if (a < 0 || at == text.size()) return std::nullopt;
  std::string_view op = text.substr(at, 1);
  if ((op == "<" || op == ">") && text.substr(at + 1, 1) == "=")
    op = text.substr(at, 2);
  if (op != "<" && op != ">" && op != "=" && op != "<=" && op != ">=")
    return std::nullopt;
  const std::string_view rest = text.substr(at + op.size());
  if (rest.find(',') != std::string_view::npos) return std::nullopt;
  const auto bound = number(rest);
  if (!bound) return std::nullopt;
  for (std::size_t i = 0; i < count; ++i) {
    const double v = (*points)[i][static_cast<std::size_t>(a)];
    out[i] = op == "<"    ? v < *bound
             : op == "<=" ? v <= *bound
             : op == ">"  ? v > *bound
             : op == ">=" ? v >= *bound
                          : v == *bound;
  }
  return out;
}

// The terms: the text cut at every "and" with a blank or the text's end on
// each side.
std::vector<std::string_view> terms(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i + 3 <= text.size(); ++i) {
    if (text.substr(i, 3) != "and") continue;
    if (i > 0 && !blank(text[i - 1])) continue;
    if (i + 3 < text.size() && !blank(text[i + 3])) continue;
    out.push_back(trimBlanks(text.substr(start, i - start)));
    start = i + 3;
  }
  out.push_back(trimBlanks(text.substr(start)));
  return out;
}

std::optional<Want> expected(std::string_view text,
                             const std::vector<Position> *points,
                             std::size_t count) {
  text = trimBlanks(text);
  if (text.empty()) return Want(count, 0);
  Want out(count, 1);
  for (std::string_view one : terms(text)) {
    if (one.empty()) return std::nullopt;
    const auto mine = term(one, points, count);
    if (!mine) return std::nullopt;
    for (std::size_t i = 0; i < count; ++i)
      if (out[i] != 0) out[i] = (*mine)[i] == 1 ? out[i] : (*mine)[i];
  }
  return out;
}

// The points a layer of `count` gets: first the corners, centres and
// surface points of the text's boxes and spheres, then coordinates picked
// from the text's numbers and the awkward values.
std::vector<Position> pointsFor(std::string_view text, std::size_t count) {
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> values = {std::numeric_limits<double>::quiet_NaN(),
                                inf,
                                -inf,
                                0.0,
                                -0.0,
                                1.0,
                                -1.5};
  std::vector<Position> special;
  for (std::string_view one : terms(trimBlanks(text))) {
    const std::size_t colon = one.find(':');
    const std::size_t mark = one.find_first_of("<>=");
    std::string_view list;
    if (colon != std::string_view::npos)
      list = one.substr(colon + 1);
    else if (mark != std::string_view::npos)
      list =
          one.substr(std::min(one.find_first_not_of("<>=", mark), one.size()));
    if (list.empty()) continue;
    std::vector<double> n;
    for (std::string_view part : splitAt(list, ',')) {
      double value = 0;
      if (ql::reference::wholeDecimal(trimBlanks(part), &value) &&
          std::isfinite(value))
        n.push_back(value);
    }
    values.insert(values.end(), n.begin(), n.end());
    if (one.substr(0, 4) == "box:" && n.size() == 6) {
      special.push_back({n[0], n[1], n[2]});
      special.push_back({n[3], n[4], n[5]});
      special.push_back({n[0], n[4], (n[2] + n[5]) / 2});
      special.push_back({std::nextafter(n[3], inf), n[4], n[5]});
    }
    if (one.substr(0, 7) == "sphere:" && n.size() == 4) {
      special.push_back({n[0], n[1], n[2]});
      special.push_back({n[0] + n[3], n[1], n[2]});
      special.push_back({n[0], n[1] - n[3], n[2]});
      special.push_back({n[0], n[1], std::nextafter(n[2] + n[3], inf)});
      const double d = n[3] / std::sqrt(3.0);
      special.push_back({n[0] + d, n[1] + d, n[2] - d});
      special.push_back({n[0] + n[3], n[1] + n[3], n[2]});
    }
  }
  std::vector<Position> points;
  for (std::size_t i = 0; i < count; ++i) {
    if (i < special.size()) {
      points.push_back(special[i]);
      continue;
    }
    Position p{};
    for (std::size_t a = 0; a < 3; ++a)
      p[a] = values[(i * 5 + a * (i + 3) + a) % values.size()];
    points.push_back(p);
  }
  return points;
}

[[noreturn]] void fail(const std::string &text, std::size_t count,
                       bool withPoints, const char *what) {
  std::fprintf(stderr,
               "selection read wrongly: %s\n  layer of %zu points (%s), "
               "text (%zu bytes): \"",
               what, count,
               withPoints ? "positions at hand" : "positions not at hand",
               text.size());
  for (unsigned char c : text.substr(0, 200)) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\')
      std::fputc(c, stderr);
    else
      std::fprintf(stderr, "\\x%02x", c);
  }
  std::fprintf(stderr, "\"\n");
  std::abort();
}

void check(const std::string &text, const std::vector<Position> *points,
           std::size_t count) {
  std::optional<Want> want;
  try {
    want = expected(text, points, count);
  } catch (const Skip &) {
    return;
  }
  std::vector<unsigned char> got;
  try {
    got = points ? simhost::parseSelection(text, *points, {})
                 : simhost::parseSelection(text, count);
  } catch (const simhost::InputError &error) {
    if (want) fail(text, count, points, "a valid text rejected");
    if (std::string(error.what()).empty())
      fail(text, count, points, "a rejection without a message");
    return;
  } catch (...) {
    fail(text, count, points, "an exception other than InputError");
  }
  if (!want) fail(text, count, points, "an invalid text accepted");
  if (got.size() != count) fail(text, count, points, "a flag per point");
  for (std::size_t i = 0; i < count; ++i) {
    if ((*want)[i] == kEither || (*want)[i] == got[i]) continue;
    if (points) {
      const Position &p = (*points)[i];
      std::fprintf(stderr, "point %zu (%.17g, %.17g, %.17g): %s\n", i, p[0],
                   p[1], p[2], got[i] ? "selected" : "not selected");
    }
    fail(text, count, points, "other points selected");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  if (size == 0) return 0;
  const std::size_t count = data[0] == 255 ? 100000 : data[0];
  const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
  check(text, nullptr, count);
  if (count <= 254) {
    const std::vector<Position> points = pointsFor(text, count);
    check(text, &points, count);
  }
  return 0;
}
