/*
 * Turns recorded activations into one SVG text, a section per activation with three flat views of
 * the scene. PlotDrawing::add hands makeSection the scene as the earlier activations left it;
 * makeSection works out the final moves, the common scale, the strides and the caption, and
 * drawSection appends the resulting markup to the drawing's body. Only after that does
 * applyActivation change the scene, because a section points into the scene's position vectors
 * instead of copying them. Caption and heading are escaped while the section is built, so the
 * drawing functions write text exactly as they get it. svg wraps the body in a header whose height
 * is known only from the sections drawn so far.
 */
#include "simhost/plot.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>
#include <utility>

#include "host/modeler_abi.h"
#include "simhost/errors.h"
#include "simhost/facts.h"
#include "simhost/os.h"

namespace simhost {

namespace {

// The page: three views side by side under each section's caption.
constexpr double kPageWidth = 960.0;
// 320 for each view: the frame covers 64 to 288 of it, which leaves 32 on the right for the border
// and the gap to the next view.
constexpr double kViewWidth = kPageWidth / 3.0;
constexpr double kFrameSize = 224.0;  // the square the points fall in
constexpr double kFrameLeft = 64.0;   // from the view's left edge
// Leaves room for the view's name, whose baseline is 18 above the frame.
constexpr double kFrameTop = 32.0;    // from the views' top
// The border stands this far outside the frame, so that points on the
// edge of the scene are drawn whole.
constexpr double kBorder = 10.0;
// 32 + 224 + 10 + 40 = 306. The last 40 hold the ticks below the border and the line naming the
// across axis, whose baseline is 20 below it.
constexpr double kViewsHeight = kFrameTop + kFrameSize + kBorder + 40.0;
constexpr double kLineHeight = 16.0;
constexpr double kSectionGap = 20.0;
// Messages beyond this count are summed up in one line, so a talkative activation cannot push its
// views far down the page.
constexpr std::size_t kCaptionMessages = 12;
constexpr std::size_t kCaptionCharacters = 150;

// drawView and drawLegend both take their colours from these constants, which keeps the legend
// true to the picture.
const char kBackgroundColour[] = "#e8891c";
const char kUnselectedColour[] = "#8e99a8";
const char kSelectedColour[] = "#1f4e9c";
const char kOldPlaceColour[] = "#4d4d4d";
const char kNewPlaceColour[] = "#d62728";
const char kDroppedColour[] = "#9a9a9a";

// Both axis numbers index a Position, the arrays in Scale and kAxisNames, so they must stay within
// 0 to 2.
struct View {
  const char *name;
  int across;  // the axis drawn left to right
  int up;      // the axis drawn bottom to top
};
// drawSection places exactly three of these side by side; a fourth would need a new kViewWidth and
// a new loop bound there.
const View kViews[] = {{"top", 0, 2}, {"front", 0, 1}, {"side", 2, 1}};
const char *const kAxisNames[] = {"X", "Y", "Z"};

bool allFinite(const Position &p) {
  return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

// A pixel coordinate: always finite (the callers clamp), two decimals are
// finer than any renderer resolves, and to_chars ignores the locale.
std::string pixel(double value) {
  // to_chars would spell these values as "nan" or "inf", which SVG does not accept as a
  // coordinate.
  if (!std::isfinite(value)) value = 0.0;
  // Fixed notation writes out every digit before the point, over 300 for the largest doubles, so
  // this buffer relies on values of page size.
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                              std::chars_format::fixed, 2);
  return std::string(buffer, result.ptr);
}

// A coordinate or distance for people, to six significant digits.
std::string number(double value) {
  // General notation switches to an exponent when that is shorter, so any double fits: 1234567
  // comes out as "1.23457e+06".
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                              std::chars_format::general, 6);
  return std::string(buffer, result.ptr);
}

// Text as XML takes it: valid UTF-8 only (anything else becomes U+FFFD, as
// do control characters XML forbids), the five special characters as
// entities, and at most `limit` characters.
std::string xmlText(const std::string &text,
                    std::size_t limit = kCaptionCharacters) {
  static const char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  // Counts characters of the input, not bytes written: an entity such as "&amp;" or a replacement
  // counts as one, and an entity is never cut in half.
  std::size_t characters = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    // Tested only while input remains, so a text of exactly `limit` characters gets no ellipsis.
    if (characters == limit) {
      out += "\xE2\x80\xA6";  // an ellipsis: the text goes on
      break;
    }
    const auto byte = static_cast<unsigned char>(text[i]);
    // Stays 0 for a byte that cannot start a character: a stray continuation byte, 0xC0 and 0xC1
    // (overlong forms only) and anything above 0xF4.
    std::size_t length = 0;
    if (byte < 0x80)
      length = 1;
    else if (byte >= 0xC2 && byte <= 0xDF)
      length = 2;
    else if (byte >= 0xE0 && byte <= 0xEF)
      length = 3;
    else if (byte >= 0xF0 && byte <= 0xF4)
      length = 4;
    // The length check comes first, so a sequence cut off by the end of the text is rejected
    // before its missing bytes are read.
    bool valid = length > 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k)
      valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    // The second byte alone decides the range limits of three- and four-byte forms; reading it is
    // in bounds because `valid` already covers the whole sequence.
    if (valid && length >= 3) {
      const auto second = static_cast<unsigned char>(text[i + 1]);
      // Overlong forms, surrogates and code points beyond U+10FFFF.
      if ((byte == 0xE0 && second < 0xA0) || (byte == 0xED && second > 0x9F) ||
          (byte == 0xF0 && second < 0x90) || (byte == 0xF4 && second > 0x8F))
        valid = false;
      // U+FFFE and U+FFFF are not characters in XML.
      if (byte == 0xEF && second == 0xBF &&
          static_cast<unsigned char>(text[i + 2]) >= 0xBE)
        valid = false;
    }
    ++characters;
    if (!valid) {
      out += kReplacement;
      // Skips one byte, not the presumed length, so that a good character right after a broken
      // lead byte survives: 0xE2 followed by "A" gives one replacement and then "A". A three-byte
      // form cut after two bytes gives two replacements.
      ++i;
      continue;
    }
    if (length > 1) {
      out.append(text, i, length);
      i += length;
      continue;
    }
    const char c = text[i++];
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      // A tab is legal in XML but would be mere white space here; other control characters, line
      // breaks included, fall to the default case and become replacements.
      case '\t':
        out += ' ';
        break;
      default:
        if (byte < 0x20 || byte == 0x7F)
          out += kReplacement;
        else
          out += c;
    }
  }
  return out;
}

std::string plural(std::size_t count, const char *one, const char *many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Where finite points fall in the views. One scale for all three views,
// so that shapes keep their proportions; the longest extent fills the
// frame. Halves are taken before differences so that coordinates near the
// largest double never overflow.
class Scale {
 public:
  // Must see every position that may be drawn before finish is called. Points with a non-finite
  // coordinate are skipped whole, so one bad axis cannot stretch the other two.
  void include(const Position &p) {
    if (!allFinite(p)) return;
    for (int a = 0; a < 3; ++a) {
      // The first point sets both ends; otherwise the initial zeros would pull the origin into a
      // scene that lies far from it.
      low_[a] = any_ ? std::min(low_[a], p[a]) : p[a];
      high_[a] = any_ ? std::max(high_[a], p[a]) : p[a];
    }
    any_ = true;
  }
  // Turns the collected ranges into the values unit needs. With no point included all ranges are
  // zero, the scale stays at zero and unit answers 0 for everything.
  void finish() {
    quarter_ = 0.0;
    for (int a = 0; a < 3; ++a) {
      centreHalf_[a] = low_[a] * 0.5 + high_[a] * 0.5;
      centreHalf_[a] *= 0.5;
      // The maximum over the axes is what gives all views one scale. Quartering each end before
      // subtracting keeps even the range from the lowest to the highest double finite.
      quarter_ = std::max(quarter_, high_[a] * 0.25 - low_[a] * 0.25);
    }
  }
  bool any() const { return any_; }
  double low(int axis) const { return low_[axis]; }
  double high(int axis) const { return high_[axis]; }

  // -1 to 1 across the frame; 0 (the middle) when all points share the
  // coordinate, or for a value that is not finite.
  double unit(double value, int axis) const {
    // Written as a negated comparison so that a NaN scale also lands here, along with zero, which
    // would divide by zero below.
    if (!(quarter_ > 0.0) || !std::isfinite(value)) return 0.0;
    // Equals (value - centre) / (longest extent / 2) with both parts halved. If X runs from 0 to 8
    // and Y from 0 to 4, quarter_ is 2: X = 8 gives (4 - 2) / 2 = 1, while Y = 4 gives (2 - 1) / 2
    // = 0.5, so Y fills half the frame.
    const double t = (value * 0.5 - centreHalf_[axis]) / quarter_;
    if (!std::isfinite(t)) return 0.0;
    // Rounding can carry an end point slightly past 1; clamping keeps it on the frame.
    return std::clamp(t, -1.0, 1.0);
  }

 private:
  bool any_ = false;
  double low_[3] = {0.0, 0.0, 0.0};
  double high_[3] = {0.0, 0.0, 0.0};
  double centreHalf_[3] = {0.0, 0.0, 0.0};  // the middle, halved
  double quarter_ = 0.0;                    // a quarter of the longest extent
};

// The upper left corner of the square the points fall in, in page coordinates; the border lies
// outside it.
struct Frame {
  double left;
  double top;
};

struct Spot {
  double x;
  double y;
};

// The up axis is subtracted because SVG's y grows downwards. With the frame's left at 64, a unit
// value of 0.5 lands at 64 + 112 + 56 = 232.
Spot spotOf(const Scale &scale, const View &view, const Frame &frame,
            const Position &p) {
  const double half = kFrameSize / 2.0;
  return {frame.left + half + scale.unit(p[view.across], view.across) * half,
          frame.top + half - scale.unit(p[view.up], view.up) * half};
}

// One point's whole journey within an activation: `index` is its place in the vector of its set,
// `from` its place before the activation and `to` its last one, with any stops between left out.
struct Move {
  SetKind set;
  std::size_t index;
  Position from;
  Position to;
};

// Everything one section draws and says.
struct Section {
  std::vector<std::string> caption;  // escaped already
  std::string heading;               // escaped already
  // Borrowed from the caller of makeSection. The section has to be drawn before those vectors
  // change or go away, which is why add draws first and applies afterwards.
  const std::vector<Position> *foreground = nullptr;
  const std::vector<Position> *background = nullptr;
  std::vector<unsigned char> selected;
  // One flag for each point of the set, in the same order. A flagged point is skipped by
  // drawStill, since the move's old-place and new-place marks stand for it.
  std::vector<unsigned char> movedForeground;  // 1: drawn as a move
  std::vector<unsigned char> movedBackground;
  std::vector<Move> moves;
  bool applied = false;  // the moves reached the scene
  // Strides in file order: 1 draws every point.
  std::size_t foregroundStride = 1;
  std::size_t backgroundStride = 1;
  std::size_t moveStride = 1;
  Scale scale;
};

// Each moved point with where it was and where its last move put it.
std::vector<Move> finalMoves(const ActivationRecord &record,
                             const std::vector<Position> &foreground,
                             const std::vector<Position> &background) {
  // The sizes passed in bound the answer, so that `before[i]` below stays within its vector.
  const LastMoves lastOf =
      lastMoves(record, foreground.size(), background.size());
  std::vector<Move> moves;
  auto collect = [&](SetKind set, const std::vector<std::int64_t> &last,
                     const std::vector<Position> &before) {
    // An entry that is not negative is the index in record.moves of that point's last move. The
    // result lists foreground points first, then background ones, each in file order, and
    // moveStride later steps through that sequence.
    for (std::size_t i = 0; i < last.size(); ++i)
      if (last[i] >= 0)
        moves.push_back({set, i, before[i],
                         record.moves[static_cast<std::size_t>(last[i])].to});
  };
  collect(SetKind::kForeground, lastOf.foreground, foreground);
  collect(SetKind::kBackground, lastOf.background, background);
  return moves;
}

// Rounds the division up so that the number drawn never exceeds the limit: 4001 points with a
// limit of 4000 give a stride of 2 and 2001 drawn, 10000 give a stride of 3 and 3334 drawn.
std::size_t strideFor(std::size_t count, std::size_t limit) {
  return count <= limit ? 1 : (count + limit - 1) / limit;
}

// "2nd", "3rd", "11th": how often a stride draws.
std::string ordinal(std::size_t n) {
  const char *suffix = "th";
  // 11, 12 and 13 keep "th" in every hundred, so 111 gives "111th" while 121 gives "121st".
  if (n % 100 < 11 || n % 100 > 13) {
    if (n % 10 == 1) suffix = "st";
    if (n % 10 == 2) suffix = "nd";
    if (n % 10 == 3) suffix = "rd";
  }
  return std::to_string(n) + suffix;
}

// With a stride of 1, `drawn` can still be below `total`, because points that are not finite are
// counted but not drawn; hence the separate wording without "every".
std::string drawnText(const char *what, std::size_t drawn, std::size_t total,
                      std::size_t stride) {
  if (total == 0) return std::string("no ") + what;
  if (stride == 1 && drawn == total)
    return "all " + std::to_string(total) + " " + what;
  if (stride == 1)
    return std::to_string(drawn) + " of " + std::to_string(total) + " " + what;
  return std::to_string(drawn) + " of " + std::to_string(total) + " " + what +
         " (every " + ordinal(stride) + " in file order)";
}

std::string resultText(const ActivationRecord &record, std::size_t moved,
                       bool applied) {
  // The order of the tests matters: everything after the next two lines reads record.done, which
  // may be empty until then.
  if (!record.editBeginMode) return "no edit session";
  if (!record.done) return "edit session refused or never ended: nothing kept";
  std::string text;
  if (record.kept())
    text = "edit kept: " + plural(moved, "point", "points") + " moved";
  else if (moved == 0)
    text = "edit discarded (done error " + std::to_string(record.done->error) +
           "): nothing had moved";
  else
    text = "edit discarded (done error " + std::to_string(record.done->error) +
           "): the moves of " + plural(moved, "point", "points") + " dropped" +
           (applied ? "" : ", drawn dashed");
  // Added whether the edit was kept or discarded, just as applyActivation clears the selection
  // without looking at the error.
  if (record.done->selection == EDSELM_CLEARCURRENT)
    text += ", selection cleared";
  return text;
}

// Builds a section from the scene as it was before `record` took effect. `selected` needs an entry
// for each foreground point, and both position vectors must outlive the section.
Section makeSection(const std::string &heading, const std::string &commandLine,
                    const ActivationRecord &record,
                    const std::vector<Position> &foreground,
                    const std::vector<Position> &background,
                    const std::vector<unsigned char> &selected) {
  Section section;
  section.heading = xmlText(heading);
  section.foreground = &foreground;
  section.background = &background;
  section.selected = selected;
  section.moves = finalMoves(record, foreground, background);
  // The same test applyActivation uses, so solid moves are those that change the scene for the
  // next section and dashed ones leave it as it was.
  section.applied = record.done && record.done->error == EDERR_NONE;
  section.movedForeground.assign(foreground.size(), 0);
  section.movedBackground.assign(background.size(), 0);

  // Counts positions, not points: a moved point whose old and new places are both not finite adds
  // two.
  std::size_t leftOut = 0;
  for (const Position &p : foreground) {
    section.scale.include(p);
    leftOut += allFinite(p) ? 0 : 1;
  }
  for (const Position &p : background) {
    section.scale.include(p);
    leftOut += allFinite(p) ? 0 : 1;
  }
  std::size_t changed = 0;
  double largest = 0.0;
  bool beyondDoubles = false;  // a move longer than the largest double
  std::size_t measured = 0;    // moves with both ends finite
  for (const Move &move : section.moves) {
    // New places widen the scale even when the edit was dropped, because the moves are drawn
    // either way and would otherwise be clamped to the frame's edge.
    section.scale.include(move.to);
    leftOut += allFinite(move.to) ? 0 : 1;
    (move.set == SetKind::kForeground ? section.movedForeground
                                      : section.movedBackground)[move.index] =
        1;
    // A point that was moved and ended up back where it started is among the moves but not among
    // the changed ones.
    if (move.to != move.from) ++changed;
    if (allFinite(move.to) && allFinite(move.from)) {
      // Both ends can be finite while their distance is not: from -1e308 to 1e308 the difference
      // overflows to infinity, which the caption then puts in words.
      const double d =
          std::hypot(move.to[0] - move.from[0], move.to[1] - move.from[1],
                     move.to[2] - move.from[2]);
      ++measured;
      if (std::isfinite(d))
        largest = std::max(largest, d);
      else
        beyondDoubles = true;
    }
  }
  // Has to follow the loops over points and moves: a later include would not reach the values that
  // unit reads.
  section.scale.finish();

  // Moved points are excluded from these totals, so the stride for still points depends only on
  // how many of those there are.
  std::size_t still = 0, stillBackground = 0, selectedCount = 0;
  for (std::size_t i = 0; i < foreground.size(); ++i) {
    still += section.movedForeground[i] ? 0 : 1;
    selectedCount += selected[i] ? 1 : 0;
  }
  for (unsigned char moved : section.movedBackground)
    stillBackground += moved ? 0 : 1;
  section.foregroundStride = strideFor(still, kPlotPointsPerSet);
  section.backgroundStride = strideFor(stillBackground, kPlotPointsPerSet);
  section.moveStride = strideFor(section.moves.size(), kPlotMoves);
  // What the stride takes and is finite, as drawStill draws it.
  auto drawnStill = [](const std::vector<Position> &points,
                       const std::vector<unsigned char> &moved,
                       std::size_t stride) {
    std::size_t ordinal = 0, drawn = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
      if (moved[i]) continue;
      // The ordinal advances before the finite test, so a non-finite point uses up its turn and no
      // neighbour is drawn in its place. drawStill has to count the same way or the caption would
      // state a wrong number.
      if (ordinal++ % stride == 0 && allFinite(points[i])) ++drawn;
    }
    return drawn;
  };

  std::vector<std::string> &lines = section.caption;
  // The command line gets a higher limit than the other captions, the same 400 that svg uses for
  // the title.
  lines.push_back(xmlText(commandLine, 400));
  const std::size_t shown = std::min(record.messages.size(), kCaptionMessages);
  for (std::size_t m = 0; m < shown; ++m) {
    const MessageRecord &message = record.messages[m];
    std::string kind = message.kind;
    // Raises the first letter in plain ASCII arithmetic, so the locale plays no part: "warning"
    // becomes "Warning".
    if (!kind.empty() && kind[0] >= 'a' && kind[0] <= 'z')
      kind[0] = static_cast<char>(kind[0] - 'a' + 'A');
    lines.push_back(xmlText(kind + ": " + message.text));
  }
  // With 15 messages the first 12 are shown and this line says that 3 more exist. It goes in
  // without xmlText, as it holds no character XML treats specially.
  if (record.messages.size() > shown)
    lines.push_back("… and " + std::to_string(record.messages.size() - shown) +
                    " more messages");
  std::string result =
      resultText(record, section.moves.size(), section.applied);
  if (!section.moves.empty()) {
    result += " (" + std::to_string(changed) + " changed";
    if (measured > 0)
      result += std::string("; largest move ") +
                (beyondDoubles ? "beyond the largest double" : number(largest));
    // Says what the largest move was taken over when some moves could not be measured, so the
    // figure is not read as covering all of them.
    if (measured < section.moves.size())
      result += measured == 0
                    ? "; no move has both ends finite"
                    : " among the " + plural(measured, "move", "moves") +
                          " with both ends finite";
    result += ")";
  }
  result += "; result " + std::to_string(record.result);
  lines.push_back(xmlText(result));
  // Quotes the first violation only, after the count of all of them.
  if (!record.violations.empty())
    lines.push_back(
        xmlText(plural(record.violations.texts().size(), "contract violation",
                       "contract violations") +
                ": " + record.violations.texts().front()));
  std::string counts =
      plural(foreground.size(), "foreground point", "foreground points") +
      " (" + std::to_string(selectedCount) +
      " selected, drawn dark; the rest faint)";
  counts += background.empty()
                ? ", no background"
                : ", " + plural(background.size(), "background point",
                                "background points");
  lines.push_back(counts);
  std::string drawn =
      "drawn: " + drawnText("unmoved foreground points",
                            drawnStill(foreground, section.movedForeground,
                                       section.foregroundStride),
                            still, section.foregroundStride);
  if (!background.empty())
    drawn += ", " + drawnText("unmoved background points",
                              drawnStill(background, section.movedBackground,
                                         section.backgroundStride),
                              stillBackground, section.backgroundStride);
  // The number of steps the move loops in drawView take, rounded up: 10 moves with a stride of 3
  // are visited at 0, 3, 6 and 9, and 12 / 3 = 4. No moves give 0, since the stride is at least 1.
  const std::size_t movesDrawn =
      (section.moves.size() + section.moveStride - 1) / section.moveStride;
  drawn += ", " + drawnText("moves", movesDrawn, section.moves.size(),
                            section.moveStride);
  lines.push_back(drawn);
  if (leftOut > 0)
    lines.push_back("left out of the drawing: " +
                    plural(leftOut, "position that is", "positions that are") +
                    " not finite");
  return section;
}

// Must add up to what drawSection uses, or sections overlap: 16 for the heading, 16 for each
// caption line, 20 down to the legend and 4 more to the views. Six caption lines make 16 * 8 + 8 +
// 306 = 442.
double sectionHeight(const Section &section) {
  // The heading, the caption, the legend, then the views.
  return kLineHeight * static_cast<double>(section.caption.size() + 2) + 8.0 +
         kViewsHeight;
}

// Gives no paint of its own; the colour comes from the group element the caller has opened.
void drawCircle(std::string &out, const Spot &spot, const char *radius) {
  out += "<circle cx=\"" + pixel(spot.x) + "\" cy=\"" + pixel(spot.y) +
         "\" r=\"" + radius + "\"/>";
}

void drawLine(std::string &out, const Spot &from, const Spot &to) {
  out += "<line x1=\"" + pixel(from.x) + "\" y1=\"" + pixel(from.y) +
         "\" x2=\"" + pixel(to.x) + "\" y2=\"" + pixel(to.y) + "\"/>";
}

// Both strings go in verbatim: `escaped` must have been through xmlText or hold nothing special,
// and `attributes` must begin with a space to stand apart from the y value.
void drawText(std::string &out, double x, double y, const std::string &escaped,
              const char *attributes = "") {
  out += "<text x=\"" + pixel(x) + "\" y=\"" + pixel(y) + "\"" + attributes +
         ">" + escaped + "</text>\n";
}

// The points of one set that are not moves, every `stride`-th of them.
void drawStill(std::string &out, const Section &section, const View &view,
               const Frame &frame, const std::vector<Position> &points,
               const std::vector<unsigned char> &moved, std::size_t stride,
               const std::vector<unsigned char> *selected, bool wantSelected) {
  // Counts the unmoved points of both selection states. The two foreground passes thus share one
  // sequence and together draw exactly what the stride takes, whatever the mix of selected points.
  std::size_t ordinal = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (moved[i]) continue;
    const bool take = ordinal++ % stride == 0;
    // Without a `selected` vector no point is filtered out, which is how the background is drawn
    // in a single pass.
    if (selected && ((*selected)[i] != 0) != wantSelected) continue;
    if (!take || !allFinite(points[i])) continue;
    drawCircle(out, spotOf(section.scale, view, frame, points[i]),
               wantSelected ? "2.6" : "2.2");
  }
}

// SVG paints in document order, so the sequence of the groups decides what covers what. Each group
// is closed at the start of the string that opens the next one.
void drawView(std::string &out, const Section &section, const View &view,
              const Frame &frame) {
  const std::string left = pixel(frame.left), top = pixel(frame.top),
                    size = pixel(kFrameSize);
  out += "<rect class=\"border\" x=\"" + pixel(frame.left - kBorder) +
         "\" y=\"" + pixel(frame.top - kBorder) + "\" width=\"" +
         pixel(kFrameSize + 2.0 * kBorder) + "\" height=\"" +
         pixel(kFrameSize + 2.0 * kBorder) +
         "\" fill=\"#fbfbfb\" stroke=\"#c4c4c4\" stroke-width=\"1\"/>\n";
  // The square the scene's extent maps onto, for readers of the file.
  out += "<rect class=\"frame\" data-view=\"" + std::string(view.name) +
         "\" x=\"" + left + "\" y=\"" + top + "\" width=\"" + size +
         "\" height=\"" + size + "\" fill=\"none\"/>\n";
  drawText(out, frame.left + kFrameSize / 2.0, frame.top - kBorder - 8.0,
           std::string(view.name) + " view", " text-anchor=\"middle\"");

  // Background first, then unselected and selected foreground, so that selected points end up
  // above the other still ones.
  out += std::string("<g fill=\"") + kBackgroundColour + "\">";
  drawStill(out, section, view, frame, *section.background,
            section.movedBackground, section.backgroundStride, nullptr, false);
  out += std::string("</g>\n<g fill=\"") + kUnselectedColour +
         "\" fill-opacity=\"0.45\">";
  drawStill(out, section, view, frame, *section.foreground,
            section.movedForeground, section.foregroundStride,
            &section.selected, false);
  out += std::string("</g>\n<g fill=\"") + kSelectedColour + "\">";
  drawStill(out, section, view, frame, *section.foreground,
            section.movedForeground, section.foregroundStride,
            &section.selected, true);
  out += "</g>\n";

  // Moves: the lines, then the old places, then the new ones on top, so
  // that where a point went is never hidden.
  const char *lineColour = section.applied ? kNewPlaceColour : kDroppedColour;
  out += std::string("<g stroke=\"") + lineColour +
         "\" stroke-width=\"1.2\" stroke-opacity=\"0.7\"" +
         (section.applied ? "" : " stroke-dasharray=\"3 2\"") + ">";
  // All three loops over the moves use the same stride from 0, so a line, its old place and its
  // new place belong to the same moves.
  for (std::size_t m = 0; m < section.moves.size(); m += section.moveStride) {
    const Move &move = section.moves[m];
    // A line needs both ends, but the circles below need only their own: a move to a non-finite
    // place still shows where the point was.
    if (allFinite(move.from) && allFinite(move.to))
      drawLine(out, spotOf(section.scale, view, frame, move.from),
               spotOf(section.scale, view, frame, move.to));
  }
  out += std::string("</g>\n<g fill=\"") + kOldPlaceColour + "\">";
  for (std::size_t m = 0; m < section.moves.size(); m += section.moveStride)
    if (allFinite(section.moves[m].from))
      drawCircle(out, spotOf(section.scale, view, frame, section.moves[m].from),
                 "2.4");
  // For a dropped edit the new place is a hollow ring instead of a filled disc, since the point
  // never got there.
  if (section.applied)
    out += std::string("</g>\n<g fill=\"") + kNewPlaceColour + "\">";
  else
    out += std::string("</g>\n<g fill=\"none\" stroke=\"") + kNewPlaceColour +
           "\" stroke-width=\"1.2\">";
  for (std::size_t m = 0; m < section.moves.size(); m += section.moveStride)
    if (allFinite(section.moves[m].to))
      drawCircle(out, spotOf(section.scale, view, frame, section.moves[m].to),
                 "4");
  out += "</g>\n";

  // The axes: each one's name, the direction it grows, and ticks at the
  // lowest and highest finite coordinate.
  const Scale &scale = section.scale;
  const double bottom = frame.top + kFrameSize + kBorder;
  const double leftEdge = frame.left - kBorder;
  const double half = kFrameSize / 2.0;
  out += "<g stroke=\"#555555\" stroke-width=\"1\">";
  // The first pass marks the low end and the second the high end. Without any finite point there
  // is no range to mark; when all points share a coordinate, both ticks fall together in the
  // middle.
  for (int end = 0; end < 2 && scale.any(); ++end) {
    const double across =
        frame.left + half +
        scale.unit(end == 0 ? scale.low(view.across) : scale.high(view.across),
                   view.across) *
            half;
    const double up =
        frame.top + half -
        scale.unit(end == 0 ? scale.low(view.up) : scale.high(view.up),
                   view.up) *
            half;
    // Ticks start at the border, not at the frame, while their position along it follows the
    // frame's scale and so lines up with the outermost points.
    drawLine(out, {across, bottom}, {across, bottom + 5.0});
    drawLine(out, {leftEdge - 5.0, up}, {leftEdge, up});
  }
  out += "</g>\n";
  const std::string acrossName = kAxisNames[view.across];
  const std::string upName = kAxisNames[view.up];
  std::string acrossText = acrossName + " \xE2\x86\x92";  // an arrow right
  std::string upText = upName + " \xE2\x86\x91";          // an arrow up
  if (scale.any()) {
    // The range comes from the scale and therefore includes the places points moved to, also those
    // of a dropped edit.
    acrossText += "  " + number(scale.low(view.across)) + " to " +
                  number(scale.high(view.across));
    upText += "  " + number(scale.low(view.up)) + " to " +
              number(scale.high(view.up));
  }
  drawText(out, frame.left + half, bottom + 20.0, acrossText,
           " text-anchor=\"middle\"");
  const double upX = leftEdge - 12.0, upY = frame.top + half;
  // The label turns about its own anchor point, so it stays centred on the frame's height. The
  // string built for the attributes lives until the call ends, which is as long as the pointer
  // from c_str is needed.
  drawText(out, upX, upY, upText,
           (" text-anchor=\"middle\" transform=\"rotate(-90 " + pixel(upX) +
            " " + pixel(upY) + ")\"")
               .c_str());
}

void drawLegend(std::string &out, double y, bool applied) {
  struct Entry {
    const char *paint;
    const char *words;
  };
  // These strings are named because the entries hold only pointers into them; a temporary would be
  // gone before the loop reads it.
  const std::string ring = std::string("fill=\"none\" stroke=\"") +
                           kNewPlaceColour + "\" stroke-width=\"1.2\"";
  const std::string unselected =
      std::string("fill=\"") + kUnselectedColour + "\" fill-opacity=\"0.45\"";
  const std::string selected = std::string("fill=\"") + kSelectedColour + "\"";
  const std::string background =
      std::string("fill=\"") + kBackgroundColour + "\"";
  const std::string old = std::string("fill=\"") + kOldPlaceColour + "\"";
  const std::string placed = std::string("fill=\"") + kNewPlaceColour + "\"";
  // Paints repeat the fills and opacities of drawView; a change of style there has to be made here
  // as well.
  const Entry entries[] = {
      {unselected.c_str(), "foreground"},
      {selected.c_str(), "selected"},
      {background.c_str(), "background"},
      {old.c_str(), "old place"},
      {applied ? placed.c_str() : ring.c_str(),
       applied ? "new place" : "new place (edit dropped)"},
  };
  // `y` is the baseline of the words and the circles sit 4 above it to look centred. Entries start
  // at 16 and stand 150 apart, so the fifth is at 616 and its words still fit the page.
  double x = 16.0;
  for (const Entry &entry : entries) {
    out += "<circle cx=\"" + pixel(x) + "\" cy=\"" + pixel(y - 4.0) +
           "\" r=\"4\" " + entry.paint + "/>";
    drawText(out, x + 8.0, y, entry.words, " fill=\"#333333\"");
    x += 150.0;
  }
}

// `y` is a text baseline, hence the first step of one line before anything is written. Each change
// to a step here needs the same change in sectionHeight.
void drawSection(std::string &out, const Section &section, double top) {
  double y = top + kLineHeight;
  drawText(out, 16.0, y, section.heading, " font-weight=\"bold\"");
  for (const std::string &caption : section.caption) {
    y += kLineHeight;
    drawText(out, 16.0, y, caption);
  }
  y += kLineHeight + 4.0;
  drawLegend(out, y, section.applied);
  const double viewsTop = y + 4.0;
  for (std::size_t v = 0; v < 3; ++v)
    drawView(out, section, kViews[v],
             {kViewWidth * static_cast<double>(v) + kFrameLeft,
              viewsTop + kFrameTop});
}

// Applies what an activation did to the scene, as the host's session does
// at `done`: its moves when the error is 0, and the cleared selection.
void applyActivation(Scene &scene, const ActivationRecord &record) {
  // An activation without a done record leaves moves and selection alone, however many moves it
  // recorded.
  if (!record.done) return;
  if (record.done->error == EDERR_NONE)
    for (const MoveRecord &move : record.moves) {
      // Moves are applied in recorded order, so the last one for a point wins, in line with the
      // places finalMoves shows. An index beyond the set is passed over.
      auto &positions = scene.set(move.set).positions;
      if (move.index < positions.size()) positions[move.index] = move.to;
    }
  // Stands outside the error test on purpose: a discarded edit may still clear the selection, and
  // the next section then shows no selected points.
  if (record.done->selection == EDSELM_CLEARCURRENT)
    std::fill(scene.foreground.selected.begin(),
              scene.foreground.selected.end(), 0);
}

bool needsQuotes(const std::string &word) {
  // An empty word has to be written as a pair of quotes, or it would vanish when the line is typed
  // again.
  if (word.empty()) return true;
  for (char c : word) {
    // A list of what may stay bare, so any character not thought of here, such as a space, "$",
    // "*" or "~", leads to quotes. Bytes from 0x80 up are parts of non-ASCII characters and mean
    // nothing to the shell.
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       (c >= '0' && c <= '9') ||
                       std::string("-_./:=,+%@").find(c) != std::string::npos ||
                       static_cast<unsigned char>(c) >= 0x80;
    if (!plain) return true;
  }
  return false;
}

}  // namespace

// The first word, the program's own path, is replaced by a fixed name. For example, the words
// prog, --plot, a.svg, my file give: quorline-host 'my file'.
std::string plotCommandLine(const std::vector<std::string> &words) {
  std::string out = "quorline-host";
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string &word = words[i];
    if (word == "--plot") {
      // Together with the loop's own step this passes over the file name too; if --plot is the
      // last word, the loop simply ends.
      ++i;
      continue;
    }
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    if (word.rfind("--plot=", 0) == 0) continue;
    out += ' ';
    if (!needsQuotes(word)) {
      out += word;
      continue;
    }
    // Quoted for a POSIX shell: only a single quote needs care.
    out += '\'';
    // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
    // and a new one opened: it's becomes 'it'\''s'.
    for (char c : word)
      out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    out += '\'';
  }
  return out;
}

// Keeps a reference to the initial scene for later resets and a copy of it as the working scene,
// which add may change freely.
PlotDrawing::PlotDrawing(const Scene &initial, std::string commandLine)
    : initial_(initial),
      commandLine_(std::move(commandLine)),
      scene_(initial) {}

// Resets the scene and the numbering but neither the body nor its height, so the new run's
// sections go below those already drawn.
void PlotDrawing::startRun(std::string name, std::size_t activations) {
  scene_ = initial_;
  runName_ = std::move(name);
  count_ = activations;
  index_ = 0;
}

void PlotDrawing::add(const ActivationRecord &record) {
  ++index_;
  std::string heading;
  if (!runName_.empty()) heading = "variant \"" + runName_ + "\": ";
  heading += "activation " + std::to_string(index_);
  // Left out when no count was given, and also when more activations arrive than were announced,
  // which avoids a heading like "activation 4 of 3".
  if (count_ >= index_) heading += " of " + std::to_string(count_);
  // Names and arguments are joined raw here; makeSection escapes the finished heading once, and
  // escaping earlier would turn "&" into a visible "&amp;".
  heading += ": " + record.command;
  if (record.argument) heading += " \"" + *record.argument + "\"";
  // Holds pointers into scene_, so scene_ must stay unchanged until drawSection is done.
  const Section section =
      makeSection(heading, commandLine_, record, scene_.foreground.positions,
                  scene_.background.positions, scene_.foreground.selected);
  // The rule is drawn before a section rather than after it, in the middle of the 20 gap, so none
  // trails below the last one.
  if (any_) {
    body_ += "<line x1=\"0\" y1=\"" + pixel(top_ + kSectionGap / 2.0) +
             "\" x2=\"" + pixel(kPageWidth) + "\" y2=\"" +
             pixel(top_ + kSectionGap / 2.0) +
             "\" stroke=\"#dddddd\" stroke-width=\"1\"/>\n";
    top_ += kSectionGap;
  }
  any_ = true;
  body_ += "<g class=\"activation\">\n";
  drawSection(body_, section, top_);
  body_ += "</g>\n";
  top_ += sectionHeight(section);
  // Last on purpose: the section had to show the scene the activation found, and the next call
  // needs the scene it left.
  applyActivation(scene_, record);
}

std::string PlotDrawing::svg() const {
  // Works on copies, so the text can be asked for at any time and more activations added
  // afterwards.
  std::string body = body_;
  double top = top_;
  // Without a section nothing has shown the command line yet, so it is written here with a note.
  // Three lines of 16 and the margin of 8 give a page 56 high.
  if (!any_) {
    drawText(body, 16.0, kLineHeight, xmlText(commandLine_, 400));
    drawText(body, 16.0, 2.0 * kLineHeight, "no activation ran");
    top = 3.0 * kLineHeight;
  }
  const std::string width = pixel(kPageWidth), height = pixel(top + 8.0);
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
      width + "\" height=\"" + height + "\" viewBox=\"0 0 " + width + " " +
      height +
      "\" font-family=\"DejaVu Sans, Verdana, sans-serif\" "
      "font-size=\"12\">\n<title>" +
      xmlText(commandLine_, 400) + "</title>\n<rect width=\"" + width +
      "\" height=\"" + height + "\" fill=\"#ffffff\"/>\n";
  // Follows the white rectangle in the header, because whatever comes later in the document is
  // painted on top.
  out += body;
  out += "</svg>\n";
  return out;
}

std::string plotSvg(const Scene &initial, const std::vector<PlotRun> &runs,
                    const std::string &commandLine) {
  PlotDrawing drawing(initial, commandLine);
  for (const PlotRun &run : runs) {
    // A run without records is passed over; one whose record list is empty adds no section either,
    // and if that holds for all runs, svg writes its page for no activations.
    if (run.records == nullptr) continue;
    drawing.startRun(run.name, run.records->activations.size());
    for (const ActivationRecord &record : run.records->activations)
      drawing.add(record);
  }
  return drawing.svg();
}

void checkPlotName(const std::filesystem::path &target) {
  const std::string name = target.string();
  // has_filename is false for a path that ends in a separator, such as "out/", so a name plainly
  // meant as a folder is refused along with an empty one.
  if (name.empty() || !target.has_filename())
    throw InputError("--plot: \"" + name + "\" names no file");
  if (name == "-")
    throw InputError(
        "--plot: give a file name; the picture does not go to standard "
        "output");
}

void writePlot(const std::filesystem::path &target, const std::string &svg) {
  os::replaceFile(target, svg);
}

}  // namespace simhost
