#include "simhost/summary.h"

#include <vector>

#include "host/modeler_abi.h"

namespace simhost {

namespace {

// A text on one line: line breaks and tabs shown as escapes.
std::string oneLine(const std::string &text) {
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

std::string shownKind(const std::string &kind) {
  if (kind == "info") return "Info";
  if (kind == "warning") return "Warning";
  if (kind == "error") return "Error";
  return kind;
}

// Distinct points among the moves, counted with one flag per point.
std::size_t movedPoints(const ActivationRecord &record, const Scene &scene) {
  std::vector<unsigned char> foreground(scene.foreground.size(), 0);
  std::vector<unsigned char> background(scene.background.size(), 0);
  std::size_t count = 0;
  for (const MoveRecord &move : record.moves) {
    auto &flags = move.set == SetKind::kForeground ? foreground : background;
    if (move.index < flags.size() && !flags[move.index]) {
      flags[move.index] = 1;
      ++count;
    }
  }
  return count;
}

}  // namespace

std::string summaryText(const RunRecords &run) {
  std::string out;
  for (const ActivationRecord &record : run.activations) {
    out += record.command;
    if (record.argument) out += " \"" + *record.argument + "\"";
    out += ":\n";
    for (const MessageRecord &message : record.messages)
      out += "  " + shownKind(message.kind) + ": " + message.text + "\n";
    for (const auto &dialog : record.dialogs) {
      if (!dialog.is_object()) continue;
      out += "  dialog";
      if (dialog.contains("title") && dialog["title"].is_string())
        out += " \"" + dialog["title"].get<std::string>() + "\"";
      if (dialog.contains("confirmed"))
        out += dialog["confirmed"] == true ? ": confirmed" : ": cancelled";
      out += "\n";
    }
    const std::size_t moved = movedPoints(record, run.finalScene);
    const std::string points =
        std::to_string(moved) + (moved == 1 ? " point" : " points");
    if (!record.editBeginMode) {
      out += "  no edit session";
    } else if (!record.done) {
      out += "  edit session refused or never ended: nothing kept";
    } else if (record.kept()) {
      out += "  edit kept: " + points + " moved";
    } else {
      out += "  edit discarded (done error " +
             std::to_string(record.done->error) +
             "): " + std::to_string(record.moves.size()) + " move(s) dropped";
    }
    if (record.done && record.done->selection == EDSELM_CLEARCURRENT)
      out += ", selection cleared";
    out += "; result " + std::to_string(record.result) + "\n";
    if (record.clipboard)
      out += "  clipboard: \"" + oneLine(*record.clipboard) + "\"\n";
    for (const std::string &violation : record.violations.texts())
      out += "  VIOLATION: " + violation + "\n";
  }
  switch (run.exitCode) {
    case kExitKept:
      out += "every activation kept its edits\n";
      break;
    case kExitNotKept:
      out += "an activation ended without keeping its edits\n";
      break;
    case kExitViolation:
      out += "the module broke the host contract\n";
      break;
    default:
      break;
  }
  return out;
}

}  // namespace simhost
