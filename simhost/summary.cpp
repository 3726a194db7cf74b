/*
 * Turns the records of a run into indented plain text that tells a person what each activation did
 * and, where it can, why nothing came of it. An activation's text runs from its settings through
 * messages, dialogs and point counts to the result, clipboard and violations. Settings are
 * recovered from the command's argument and from the controls recorded when a dialog closed. Facts
 * about the points are optional: without them the lines that need counts or selections are left
 * out. One flag, set as soon as a reason has been given, keeps later and more general guesses from
 * being added.
 */
#include "simhost/summary.h"
#include "simhost/report_fields.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "host/modeler_abi.h"

namespace simhost {

namespace {

// A text on one line: line breaks and tabs shown as escapes.
std::string oneLine(const std::string &text) {
  // Only these three characters are escaped. A backslash already in the text passes unchanged, so
  // the result is for reading and can't be decoded back reliably.
  std::string out;
  for (char c : text) {
    if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\t')
      out += "\\t";
    else
      out += c;
  }
  return out;
}

// A kind outside these three is shown as recorded, so a new one still appears in the summary.
std::string shownKind(const std::string &kind) {
  if (kind == "info") return "Info";
  if (kind == "warning") return "Warning";
  if (kind == "error") return "Error";
  return kind;
}

// The shortest text that reads back as the same double: a setting is shown
// exactly as the module holds it.
std::string exactNumber(double value) {
  char buffer[64];
  // to_chars writes no terminating null, so the string is built from the end pointer it returns.
  // The shortest form of a double needs at most 24 characters, which leaves the buffer ample room.
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// A distance, to six significant digits: enough to compare moves.
std::string distanceText(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.6g", value);
  return buffer;
}

std::string pointsText(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " point" : " points");
}

// Gates describePairs, which handles Point_SnapSew by name and takes whatever is neither X nor Y
// for the Z axis. A command added here needs its own branch there.
bool isPairCommand(const std::string &command) {
  return command == "Point_XSymmetrize" || command == "Point_YSymmetrize" ||
         command == "Point_ZSymmetrize" || command == "Point_SnapSew";
}

// The search radius the conform command reads from its argument: the
// decimal number the text begins with when it is greater than 0, else 1.
// Only [+-]digits[.digits][(e|E)[+-]digits] is a number here, as for the
// module: "inf" or hexadecimal texts are not.
struct RadiusReading {
  double radius = 1.0;
  bool fromArgument = false;
};
// Scans by hand and converts only what the scan accepted. " +.5abc" gives 0.5; "-3" and "abc" both
// leave the default radius 1 with fromArgument false.
RadiusReading readRadius(const std::optional<std::string> &argument) {
  RadiusReading reading;
  if (!argument) return reading;
  const std::string &text = *argument;
  std::size_t i = 0;
  while (i < text.size() &&
         std::isspace(static_cast<unsigned char>(text[i])) != 0)
    ++i;
  const std::size_t start = i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
    ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
      ++i, ++digits;
  }
  // Digits before and after the point count together, so "5." and ".5" are numbers while "." and
  // "+" are not.
  if (digits == 0) return reading;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    // The exponent is tried with a second index and taken only when a digit follows; "2e+"
    // therefore reads as 2 instead of being rejected.
    std::size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    if (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) {
      while (j < text.size() &&
             std::isdigit(static_cast<unsigned char>(text[j])))
        ++j;
      i = j;
    }
  }
  // strtod sees just the accepted characters. Given the whole text it would read "0x10" as 16,
  // whereas here the scan stops at "0" and the value falls back to the default.
  const std::string number = text.substr(start, i - start);
  const double value = std::strtod(number.c_str(), nullptr);
  if (value > 0.0) {
    reading.radius = value;
    reading.fromArgument = true;
  }
  return reading;
}

// The first dialog with this title wins. The pointer refers into the record, so it must not
// outlive it; null means there was no such dialog.
const nlohmann::json *dialogTitled(const ActivationRecord &record,
                                   const char *title) {
  for (const auto &dialog : record.dialogs)
    if (dialog.is_object() && textField(dialog, "title") == title)
      return &dialog;
  return nullptr;
}

// The key is tested first because operator[] on a const json object must not be used with a
// missing key. A dialog without it counts as not confirmed.
bool confirmed(const nlohmann::json &dialog) {
  return dialog.contains("confirmed") && dialog["confirmed"] == true;
}

// A value that is not a number counts as 0, which the callers then read as a toggle that is off or
// as the first choice item.
double controlNumber(const nlohmann::json &control) {
  const auto &value = control["valueAtClose"];
  return value.is_number() ? value.get<double>() : 0.0;
}

// A choice item without the padding and the colon around it.
std::string trimmedItem(std::string item) {
  // Colons are stripped only at the end, mixed with spaces in either order: "  Min : " becomes
  // "Min".
  while (!item.empty() && (item.back() == ' ' || item.back() == ':'))
    item.pop_back();
  while (!item.empty() && item.front() == ' ') item.erase(0, 1);
  return item;
}

// Entry i explains item i of the dialog's choice control, so the order matters. alignSettings
// repeats the length as the literal 7; change both together.
const char *const kChoiceGlosses[] = {"start point", "end point", "minimum",
                                      "middle",      "maximum",   "zero",
                                      "start to end"};

// text is filled only when found is true. It is filled for a cancelled dialog too, so a caller has
// to look at confirmed before presenting it as settings in effect.
struct AlignChoice {
  bool found = false;
  bool confirmed = false;
  bool anyAxis = false;
  std::string text;
};

// The alignment dialog's settings as it closed: the choice, the axes and
// their numbers, the two toggles.
AlignChoice alignSettings(const ActivationRecord &record) {
  AlignChoice choice;
  const nlohmann::json *dialog = dialogTitled(record, "Quorline");
  if (dialog == nullptr || !dialog->contains("controls")) return choice;
  choice.found = true;
  choice.confirmed = confirmed(*dialog);
  std::vector<double> fields;
  std::string axes, spacing, keep, mode;
  // Controls are told apart by type, and the two sorts of BoolButtonControl by the first byte of
  // the label. Numbers and axes are collected in the order the dialog lists its controls.
  for (const auto &control : (*dialog)["controls"]) {
    const std::string type = textField(control, "type");
    const std::string label = textField(control, "label");
    if (type == "FloatControl") {
      fields.push_back(controlNumber(control));
    } else if (type == "BoolButtonControl" && !label.empty() &&
               label[0] == '\x03') {
      const bool on = controlNumber(control) != 0.0;
      choice.anyAxis = choice.anyAxis || on;
      if (!axes.empty()) axes += ", ";
      // The label's last character names the axis; three such toggles give, for example, "X on, Y
      // off, Z off".
      axes += label.substr(label.size() - 1) + (on ? " on" : " off");
    } else if (type == "BoolButtonControl") {
      spacing = controlNumber(control) != 0.0 ? "on" : "off";
    } else if (type == "BoolControl") {
      keep = controlNumber(control) != 0.0 ? "on" : "off";
    } else if (type == "ChoiceControl" && control.contains("items")) {
      // An index outside the items, or an item that is not a string, leaves mode empty, and the
      // text then says "unknown".
      const int index = static_cast<int>(controlNumber(control));
      const auto &items = control["items"];
      if (index >= 0 && static_cast<std::size_t>(index) < items.size() &&
          items[static_cast<std::size_t>(index)].is_string()) {
        mode = trimmedItem(items[static_cast<std::size_t>(index)]);
        // The bound keeps the lookup inside kChoiceGlosses: index 1 adds " (end point)", while an
        // eighth item would be shown without a gloss.
        if (index < 7) mode += std::string(" (") + kChoiceGlosses[index] + ")";
      }
    }
  }
  std::string text = "mode " + (mode.empty() ? "unknown" : mode);
  text += "; axes " + axes;
  // The values are labelled X, Y and Z by position alone, so they are shown only when exactly
  // three number fields were found.
  if (fields.size() == 3)
    text += "; values X " + exactNumber(fields[0]) + ", Y " +
            exactNumber(fields[1]) + ", Z " + exactNumber(fields[2]);
  if (!spacing.empty()) text += "; even spacing " + spacing;
  if (!keep.empty()) text += "; keep selection " + keep;
  choice.text = text;
  return choice;
}

// The ratio the morph dialog closed with, when it was confirmed.
std::optional<double> morphRatio(const ActivationRecord &record, bool &opened) {
  const nlohmann::json *dialog = dialogTitled(record, "Ese LocalMrf");
  // Set before the early returns, so the caller can tell a dialog that was cancelled or had no
  // PercentControl from one that was not there at all.
  opened = dialog != nullptr;
  if (dialog == nullptr || !confirmed(*dialog) || !dialog->contains("controls"))
    return std::nullopt;
  for (const auto &control : (*dialog)["controls"])
    if (textField(control, "type") == "PercentControl")
      return controlNumber(control);
  return std::nullopt;
}

// Collects the indented lines of one activation. Each line ends with a line break, so the text can
// be appended whole; host() marks the host's own explanations apart from what the module said.
struct Lines {
  std::string text;
  void add(const std::string &line) { text += "  " + line + "\n"; }
  void host(const std::string &line) { add("host: " + line); }
};

// "pairing 5 points in file order; point 4 is the pivot", the pairs and
// the mirror. The host's scans deliver the selected points in file order.
void describePairs(Lines &lines, const ActivationRecord &record,
                   const ActivationFacts &facts) {
  const std::vector<std::uint32_t> &selected = facts.selectedForeground;
  const std::size_t m = selected.size();
  // Fewer than two points make no pair. It also keeps the plane below from being taken from a lone
  // point.
  if (m < 2) return;
  const bool sew = record.command == "Point_SnapSew";
  std::string note = "pairing " + std::to_string(m) + " points in file order";
  if (m % 2 == 1)
    note += "; point " + std::to_string(selected[m - 1]) +
            (sew ? " is left alone" : " is the pivot");
  lines.add(note);
  const std::size_t half = m / 2;
  // At most 8 pairs are spelled out, but the total is still given: 20 points list 8 pairs, then ",
  // ..." and "(10 pairs)".
  const std::size_t shown = std::min<std::size_t>(half, 8);
  std::string pairs = "pairs (source -> target): ";
  for (std::size_t i = 0; i < shown; ++i) {
    // An even count pairs neighbours, an odd one pairs the first half with the second and leaves
    // the last point over. Selected points 0 to 3 give 0 -> 1, 2 -> 3; points 0 to 4 give 0 -> 2,
    // 1 -> 3, with 4 as the odd one out.
    const std::size_t source = m % 2 == 0 ? 2 * i : i;
    const std::size_t target = m % 2 == 0 ? 2 * i + 1 : half + i;
    if (i > 0) pairs += ", ";
    pairs += std::to_string(selected[source]) + " -> " +
             std::to_string(selected[target]);
  }
  if (shown < half) pairs += ", ...";
  pairs += " (" + std::to_string(half) + (half == 1 ? " pair)" : " pairs)");
  lines.add(pairs);
  if (sew) {
    lines.add("settings: each target moves onto its source");
    return;
  }
  // Sewing has already returned, so the final case can only be the Z command as long as callers
  // check isPairCommand first.
  const int axis = record.command == "Point_XSymmetrize"   ? 0
                   : record.command == "Point_YSymmetrize" ? 1
                                                           : 2;
  const std::string name(1, static_cast<char>('x' + axis));
  // With an even count the plane passes through the origin, with an odd one through the last
  // selected point. If that point has x = 2, a source at x = 3 puts its target at x = 1.
  std::string plane = "0";
  if (m % 2 == 1)
    plane = exactNumber(facts.lastSelected[static_cast<std::size_t>(axis)]);
  lines.add(
      "settings: each target becomes its source mirrored across the "
      "plane " +
      name + " = " + plane);
}

// The host's word on a message of the module: what it means here and what
// to do about it.
std::string explanation(const std::string &text, const ActivationFacts &facts,
                        const ActivationRecord &record, SummarySource source) {
  // Messages are matched by their exact text, odd spelling included, and an unknown one yields an
  // empty string, which the caller takes as no explanation. The source only changes the wording:
  // command-line options for one, scenario fields for the other.
  const bool cli = source == SummarySource::kCommandLine;
  const std::string selectedText =
      std::to_string(facts.selectedForeground.size()) + " of " +
      std::to_string(facts.foregroundPoints) + " points selected";
  if (text == "Need 2pts or more")
    return selectedText + "; select at least 2" +
           (cli ? " with --select" : " in the foreground's \"selected\"");
  if (text == "non BG Layer")
    return cli ? "the scene has no background: pass --bg"
               : "the scene has no background: give the scenario a "
                 "\"background\"";
  if (text == "Mismatch FG/BG")
    return "foreground " + std::to_string(facts.foregroundPoints) +
           " points, background " + std::to_string(facts.backgroundPoints) +
           "; the morph pairs points by their place in the file, so both "
           "need the same number";
  if (text == "BG is Empty") return "the background has no points";
  if (text == "FG is Empty") return "the foreground has no points";
  // The argument is read again with readRadius, so the radius named here agrees with the one on
  // the settings line.
  if (text == "not found near point")
    return "no background point lies within the radius " +
           exactNumber(readRadius(record.argument).radius) +
           " of the selected points; " +
           (cli ? "pass a larger radius with --arg"
                : "give a larger radius as the \"argument\"");
  if (text == "ReSelect FG/BG, Retry Plz")
    return "a scan delivered no points of the foreground or the background";
  if (text == "Need Axis Select" || text == "Not selected axis")
    return "no axis is on: press q, w or e";
  // Must come before the plain "err" below, which would otherwise hide that the failure was
  // requested. It names the failed call and the total number of calls.
  if (text == "err" && record.allocations.failed)
    return "the module could not get the memory it needed: its allocation "
           "call " +
           std::to_string(*record.allocations.failed) + " of " +
           std::to_string(record.allocations.calls) +
           " was made to fail on purpose" +
           (cli ? " (--fail-allocation)" : " (host.failAllocation)");
  if (text == "err") return "the module could not get the memory it needed";
  return "";
}

void describeDialogActions(Lines &lines, const ActivationRecord &record,
                           const ActivationFacts &facts) {
  // Reports the requested actions that had no effect: those refused, keys that nobody took
  // (takenBy is null), and those left over when the dialog closed. Actions that worked are not
  // mentioned.
  for (const auto &dialog : record.dialogs) {
    if (!dialog.is_object()) continue;
    if (dialog.contains("refused"))
      for (const auto &text : dialog["refused"])
        if (text.is_string())
          lines.add("dialog action refused: " + textOf(text));
    if (dialog.contains("keys"))
      for (const auto &key : dialog["keys"])
        if (key.is_object() && key["takenBy"].is_null())
          lines.add("dialog action ignored: key=" + textField(key, "key") +
                    ": neither the dialog nor the host takes this key");
    if (dialog.contains("unused"))
      for (const auto &text : dialog["unused"])
        if (text.is_string())
          lines.add("dialog action ignored: " + textOf(text) +
                    ": the dialog had closed");
  }
  // These belong to no dialog record, so they come from the facts and are listed once, after the
  // loop.
  for (const std::string &text : facts.actionsWithoutDialog)
    lines.add("dialog action ignored: " + text + ": no dialog opened");
}

void describeActivation(std::string &out, const ActivationRecord &record,
                        const ActivationFacts *facts, SummarySource source) {
  out += record.command;
  if (record.argument) out += " \"" + *record.argument + "\"";
  out += ":\n";
  Lines lines;
  const bool cli = source == SummarySource::kCommandLine;
  // Becomes true with the first reason given. The checks further down run from specific to general
  // and each asks this flag first, so their order decides which reason is shown.
  bool explained = false;

  if (facts && isPairCommand(record.command))
    describePairs(lines, record, *facts);
  // The radius line needs only the argument, so it is printed without facts too. It tells a
  // missing or empty argument from one that was given but could not be used.
  if (record.command == "EseBGConform") {
    const RadiusReading radius = readRadius(record.argument);
    std::string line = "settings: radius " + exactNumber(radius.radius);
    if (radius.fromArgument)
      line += " (from the argument)";
    else if (!record.argument || record.argument->empty())
      line += " (the default: no argument gave one)";
    else
      line +=
          " (the default: the argument does not begin with a number "
          "greater than 0)";
    lines.add(line);
  }
  bool ratioDialog = false;
  const std::optional<double> ratio = morphRatio(record, ratioDialog);
  if (ratio)
    lines.add("settings: morph ratio " + exactNumber(*ratio) +
              " % (each selected point goes that part of the way to the "
              "background point at its place)");
  // Kept for later as well: the check for a dialog confirmed with no axis on uses the same
  // reading.
  const AlignChoice align = alignSettings(record);
  if (align.found && align.confirmed) lines.add("settings: " + align.text);

  for (const MessageRecord &message : record.messages) {
    lines.add(shownKind(message.kind) + ": " + message.text);
    if (facts) {
      // Each message is explained on its own, directly beneath it, so several can have a host
      // line. A message without an explanation leaves the flag alone, and the later checks still
      // get their turn.
      const std::string why = explanation(message.text, *facts, record, source);
      if (!why.empty()) {
        lines.host(why);
        explained = true;
      }
    }
  }
  for (const auto &dialog : record.dialogs) {
    if (!dialog.is_object()) continue;
    std::string line = "dialog";
    if (dialog.contains("title") && dialog["title"].is_string())
      line += " \"" + textField(dialog, "title") + "\"";
    if (dialog.contains("confirmed"))
      line += dialog["confirmed"] == true ? ": confirmed" : ": cancelled";
    lines.add(line);
  }
  if (facts) describeDialogActions(lines, record, *facts);

  // Why nothing happened, when the module said nothing that explains it.
  if (!explained) {
    // Asks for an explicit false instead of negating confirmed(), so a dialog that recorded no
    // outcome is not reported as cancelled. One cancelled dialog is enough, hence the break.
    for (const auto &dialog : record.dialogs)
      if (dialog.is_object() && dialog.contains("confirmed") &&
          dialog["confirmed"] == false) {
        lines.host("the dialog was cancelled, so nothing changes");
        explained = true;
        break;
      }
  }
  // Covers a module that stayed silent about the axes. If it sent its own axis message,
  // explanation() has already given this advice and the flag stops a repeat.
  if (!explained && align.found && align.confirmed && !align.anyAxis) {
    lines.host("no axis is on: press q, w or e");
    explained = true;
  }
  // Result 2 is read this way only when no edit session was begun; with a session the result line
  // alone reports the number.
  if (!explained && !record.editBeginMode && record.result == 2) {
    lines.host(
        "the module found a host service missing and did nothing "
        "(result 2)");
    explained = true;
  }

  if (facts) {
    // Built up piece by piece, for example "3 of 8 points selected; 3 moved, 2 changed; largest
    // move 0.5, mean 0.25".
    std::string counts = std::to_string(facts->selectedForeground.size()) +
                         " of " + std::to_string(facts->foregroundPoints) +
                         " points selected";
    if (facts->backgroundPoints > 0)
      counts += " (background " + std::to_string(facts->backgroundPoints) +
                " points)";
    counts += "; " + std::to_string(facts->moved) + " moved";
    // The number of changed points is given only for a kept edit. Otherwise moves were made but
    // dropped, which "none kept" says, and with no moves nothing is added.
    if (record.kept())
      counts += ", " + std::to_string(facts->changed) + " changed";
    else if (facts->moved > 0)
      counts += ", none kept";
    if (facts->moved > 0)
      counts += "; largest move " + distanceText(facts->largestMove) +
                ", mean " + distanceText(facts->meanMove);
    lines.add(counts);
    // An empty selection is offered as the reason only if a session was begun; without one the
    // module stopped earlier, and the selection need not be the cause.
    if (!explained && facts->moved == 0 && facts->selectedForeground.empty() &&
        record.editBeginMode) {
      lines.host("0 of " + std::to_string(facts->foregroundPoints) +
                 " points selected: nothing to work on; " +
                 (cli ? "choose points with --select"
                      : "select points in the foreground's \"selected\""));
      explained = true;
    }
    // A kept edit can still have no effect. Either the conform command moved nothing, or points
    // were moved but none ended up changed; moved and changed are separate counts for that reason.
    if (!explained && record.kept()) {
      if (facts->moved == 0 && record.command == "EseBGConform") {
        lines.host(
            "no selected point has a background point within the "
            "radius " +
            exactNumber(readRadius(record.argument).radius) +
            ", so none moved");
      } else if (facts->moved > 0 && facts->changed == 0) {
        lines.host(
            "every moved point was already in its place: nothing "
            "changed");
      }
    }
  }

  std::string result;
  const std::size_t moved = facts ? facts->moved : 0;
  // The order of the cases matters: the last one reads record.done->error and is reached only once
  // done is known to be set. It counts the entries of record.moves, so it works without facts.
  if (!record.editBeginMode) {
    result = "no edit session";
  } else if (!record.done) {
    result = "edit session refused or never ended: nothing kept";
  } else if (record.kept()) {
    result = "edit kept: " + pointsText(moved) + " moved";
  } else {
    result = "edit discarded (done error " +
             std::to_string(record.done->error) +
             "): " + std::to_string(record.moves.size()) + " move(s) dropped";
  }
  // done is empty when the session never ended, so it is tested before its selection is read. The
  // note is added for kept and discarded edits alike.
  if (record.done && record.done->selection == EDSELM_CLEARCURRENT)
    result += ", selection cleared";
  result += "; result " + std::to_string(record.result);
  lines.add(result);
  // An empty clipboard text is still shown, as a pair of quotes; the line is missing only when the
  // record holds no clipboard. oneLine keeps a multi-line text from breaking the indented layout.
  if (record.clipboard)
    lines.add("clipboard: \"" + oneLine(*record.clipboard) + "\"");
  for (const std::string &violation : record.violations.texts())
    lines.add("VIOLATION: " + violation);
  out += lines.text;
}

}  // namespace

// The text of one activation without the closing verdict, for a caller that has a single record at
// hand. facts may be null, which drops the counts and the explanations of messages.
std::string activationSummaryText(const ActivationRecord &record,
                                  const ActivationFacts *facts,
                                  SummarySource source) {
  std::string out;
  describeActivation(out, record, facts, source);
  return out;
}

// A code without a sentence here gives an empty string, so summaryText can append the answer
// unconditionally.
std::string exitSummaryText(int exitCode) {
  switch (exitCode) {
    case kExitKept:
      return "every activation kept its edits\n";
    case kExitNotKept:
      return "an activation ended without keeping its edits\n";
    case kExitViolation:
      return "the module broke the host contract\n";
    default:
      return std::string();
  }
}

std::string summaryText(const RunRecords &run, SummarySource source) {
  std::string out;
  for (std::size_t i = 0; i < run.activations.size(); ++i) {
    // Facts belong to activations by index. When the list of facts is shorter, the remaining
    // activations are described from their records alone.
    const ActivationFacts *facts =
        i < run.facts.size() ? &run.facts[i] : nullptr;
    describeActivation(out, run.activations[i], facts, source);
  }
  out += exitSummaryText(run.exitCode);
  return out;
}

}  // namespace simhost
