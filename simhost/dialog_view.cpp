/*
 * Describes a command's dialog as text by running the command once. describeDialog has dialogScene
 * build a two-point scenario whose one activation cancels the dialog, runs it through
 * runScenarioRecords and reads the first recorded dialog as JSON. Type, label, value and state of
 * a row come from that record, while meanings and keys come from the tables here, matched by the
 * control's position. The helpers escape labels and pad them by terminal columns.
 */
#include "simhost/dialog_view.h"

#include <cstdio>
#include <vector>

#include "host/modeler_abi.h"
#include "simhost/labels.h"
#include "simhost/report_fields.h"
#include "simhost/run.h"

namespace simhost {

namespace {

// What a control of the two dialogs means and which keys reach it. The
// dialogs are the module's, so the host keeps their meaning in a table
// keyed by the command and the control's place.
struct ControlWords {
  const char *gloss;
  const char *keys;
};

// An entry's place is the control's place in the dialog, so the entries must stay in the dialog's
// order. An index of 11 or more gets empty words, and its row still prints, without a meaning.
ControlWords alignControl(std::size_t index) {
  static const ControlWords words[] = {
      {"keep selection (the points stay selected)", "s"},
      {"value X", "Tab puts the focus here"},
      {"value Y", ""},
      {"value Z", ""},
      {"axis X on/off", "q"},
      {"axis Y on/off", "w"},
      {"axis Z on/off", "e"},
      {"all axes on or off", "Space"},
      {"copy the values of the axes that are on to the clipboard", ""},
      {"even spacing (start to end only)", "a"},
      {"what to align to", "1 to 7"},
  };
  if (index < sizeof words / sizeof words[0]) return words[index];
  return {"", ""};
}

// Indexed by the item's place, and the key is that place plus one: item 0 is the start point on
// key 1. describeDialog bounds its use by a literal 7, which has to follow this list's length.
const char *const kChoiceGlosses[] = {"start point", "end point", "minimum",
                                      "middle",      "maximum",   "zero",
                                      "start to end"};

// Control codes shown as escapes, so that a label reads on one line.
std::string shownLabel(const std::string &label) {
  std::string out = "\"";
  // Read as unsigned: as signed chars, the bytes of a UTF-8 character from 0x80 up would be
  // negative and pass the test below 0x20. A line feed comes out as \x0A.
  for (unsigned char c : label) {
    if (c < 0x20) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\x%02X", c);
      out += buffer;
    } else if (c == '"') {
      out += "\\\"";
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Pads to `width` terminal columns: a wide (CJK) character takes two, a
// continuation byte none, so that Japanese labels line up with ASCII ones.
std::string padded(const std::string &text, std::size_t width) {
  std::size_t columns = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) == 0x80) continue;
    columns += c >= 0xE3 && c <= 0xEF ? 2 : 1;
  }
  // Both cases add at least one space, since the row's format puts none between label and value. A
  // quoted label of three kana has 11 bytes but 2 + 3 * 2 = 8 columns, so width 17 adds 9 spaces.
  return columns >= width ? text + " "
                          : text + std::string(width - columns, ' ');
}

std::string valueText(const nlohmann::json &value) {
  if (value.is_null()) return "-";
  // Tested before is_number, which holds for integers too and would print large ones with only 17
  // digits. That many digits are enough to give a double back exactly.
  if (value.is_number_integer()) return std::to_string(value.get<long long>());
  if (value.is_number()) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.17g", value.get<double>());
    return buffer;
  }
  return value.dump();
}

Scenario dialogScene(const std::string &command, unsigned build) {
  Scenario scenario;
  scenario.name = "dialog";
  scenario.host.build = build;
  scenario.host.backgroundLayer = true;
  // Two points in both sets, both selected: enough for every command to
  // reach its dialog.
  std::vector<Position> points = {{0.0, 0.0, 0.0}, {1.0, 0.0, 0.0}};
  scenario.scene.foreground.addLayer(points, {1, 1}, {}, 1);
  scenario.scene.background.addLayer(points, {1, 1}, {}, 2);
  scenario.scene.indexIdentifiers(
      [](SetKind, std::size_t) { return std::string(); });
  Activation activation;
  activation.command = command;
  activation.dialog = {parseDialogAction("cancel")};
  activation.dialogText = "cancel";
  scenario.activations.push_back(std::move(activation));
  return scenario;
}

}  // namespace

std::string describeDialog(const std::filesystem::path &module,
                           const std::string &command, unsigned build) {
  RunRecords run = runScenarioRecords(dialogScene(command, build), module);
  const ActivationRecord &record = run.activations.at(0);
  const bool cp932 = labelEncoding(build) == LabelEncoding::kCp932;
  std::string out;
  if (record.dialogs.empty() || !record.dialogs[0].is_object()) {
    return command + " shows no dialog on build " + std::to_string(build) +
           "\n";
  }
  const nlohmann::json &dialog = record.dialogs[0];
  const bool align = command == "Quorline";
  const bool morph = command == "EseLocalMrf";
  out += command + ": dialog \"" + textField(dialog, "title") +
         "\" as it opens on build " + std::to_string(build) +
         " (labels read as " + (cp932 ? "CP932" : "UTF-8") + ")\n";
  out +=
      "  #   type               label            value      state    "
      "keys   meaning\n";
  std::size_t index = 0;
  const nlohmann::json controls =
      dialog.value("controls", nlohmann::json::array());
  for (const auto &control : controls) {
    ControlWords words{"", ""};
    if (align) words = alignControl(index);
    if (morph && index == 0)
      words = {
          "morph ratio in percent (0 to 100; the last one confirmed, "
          "100 at first)",
          "Tab puts the focus here"};
    const nlohmann::json drawMode = control.value("drawMode", nlohmann::json());
    // A control whose drawMode is absent or not a number counts as active.
    const bool ghosted = drawMode.is_number() && drawMode == DR_GHOST;
    char line[512];
    // The label arrives already padded because printf widths count bytes, not columns. snprintf
    // cuts the row at 511 characters; the meaning is appended afterwards, outside that limit.
    std::snprintf(
        line, sizeof line, "  %-3zu %-18s %s%-10s %-8s %-6s ", index,
        textField(control, "type").c_str(),
        padded(shownLabel(textField(control, "label")), 17).c_str(),
        valueText(control.value("valueAtOpen", nlohmann::json())).c_str(),
        ghosted ? "ghosted" : "active",
        *words.keys != '\0' && std::string(words.keys).size() <= 6 ? words.keys
                                                                   : "-");
    out += line;
    out += words.gloss;
    // Keys of up to six characters fit their column, as "1 to 7" just does. Longer text such as
    // "Tab puts the focus here" leaves a dash there and follows the meaning in parentheses.
    if (std::string(words.keys).size() > 6)
      out += std::string(" (") + words.keys + ")";
    out += "\n";
    if (control.contains("items")) {
      std::size_t item = 0;
      for (const auto &text : control.at("items")) {
        out += "        item " + std::to_string(item) + ": " +
               shownLabel(textOf(text));
        if (align && item < 7)
          out += " " + std::string(kChoiceGlosses[item]) + ", key " +
                 std::to_string(item + 1);
        out += "\n";
        ++item;
      }
    }
    ++index;
  }
  out += "  keys of the panel: Enter";
  if (align || morph) out += " or d";
  out +=
      " confirms, Esc cancels; keys the dialog leaves: the arrows move the "
      "focus, 0-9 . - and Backspace type into the focused number field, "
      "other keys do nothing\n";
  out +=
      "  in --dialog, name a control by its number or its label, with or "
      "without the spaces and colons around it (set=0:1, click=" +
      std::string(align ? "On/Off" : "0") + ")\n";
  return out;
}

}  // namespace simhost
