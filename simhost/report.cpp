#include "simhost/report.h"

#include <cmath>
#include <set>
#include <utility>

namespace simhost {

nlohmann::json coordinateJson(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  return value;
}

nlohmann::json positionJson(const Position &position) {
  return nlohmann::json::array({coordinateJson(position[0]),
                                coordinateJson(position[1]),
                                coordinateJson(position[2])});
}

nlohmann::json positionsJson(const std::vector<Position> &positions) {
  nlohmann::json list = nlohmann::json::array();
  list.get_ref<nlohmann::json::array_t &>().reserve(positions.size());
  for (const Position &position : positions)
    list.push_back(positionJson(position));
  return list;
}

nlohmann::json activationJson(const ActivationRecord &record) {
  nlohmann::json out = nlohmann::json::object();
  out["command"] = record.command;
  out["argument"] = record.argument ? nlohmann::json(*record.argument)
                                    : nlohmann::json(nullptr);
  out["result"] = record.result;
  out["editBegin"] = record.editBeginMode
                         ? nlohmann::json(*record.editBeginMode)
                         : nlohmann::json(nullptr);
  out["done"] = record.done ? nlohmann::json{{"error", record.done->error},
                                             {"selection",
                                              record.done->selection}}
                            : nlohmann::json(nullptr);
  nlohmann::json messages = nlohmann::json::array();
  for (const MessageRecord &message : record.messages)
    messages.push_back({{"kind", message.kind}, {"text", message.text}});
  out["messages"] = std::move(messages);
  nlohmann::json moves = nlohmann::json::array();
  moves.get_ref<nlohmann::json::array_t &>().reserve(record.moves.size());
  for (const MoveRecord &move : record.moves)
    moves.push_back({{"layer", setName(move.set)},
                     {"index", move.index},
                     {"to", positionJson(move.to)}});
  out["moves"] = std::move(moves);
  out["violations"] = record.violations.texts();
  out["dialogs"] = record.dialogs;
  out["clipboard"] = record.clipboard ? nlohmann::json(*record.clipboard)
                                      : nlohmann::json(nullptr);
  return out;
}

std::string reportText(const nlohmann::json &report, int indent) {
  return report.dump(indent, ' ', false,
                     nlohmann::json::error_handler_t::replace);
}

namespace {

std::string capitalised(const std::string &kind) {
  std::string text = kind;
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
    text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

std::string textOf(const nlohmann::json &value) {
  return value.is_string() ? value.get<std::string>()
                           : reportText(value, -1);
}

}  // namespace

std::string summaryText(const nlohmann::json &report) {
  std::string out;
  const nlohmann::json &activations = report.at("activations");
  for (std::size_t i = 0; i < activations.size(); ++i) {
    const nlohmann::json &a = activations[i];
    out += textOf(a["command"]);
    if (!a["argument"].is_null()) out += " \"" + textOf(a["argument"]) + "\"";
    out += ":\n";
    for (const nlohmann::json &message : a["messages"])
      out += "  " + capitalised(textOf(message["kind"])) + ": " +
             textOf(message["text"]) + "\n";
    for (const nlohmann::json &dialog : a["dialogs"]) {
      if (!dialog.is_object()) continue;
      out += "  dialog";
      if (dialog.contains("title")) out += " \"" + textOf(dialog["title"]) + "\"";
      if (dialog.contains("confirmed"))
        out += dialog["confirmed"].is_boolean() && dialog["confirmed"].get<bool>()
                   ? ": confirmed"
                   : ": cancelled";
      out += "\n";
    }
    std::set<std::pair<std::string, std::size_t>> points;
    for (const nlohmann::json &move : a["moves"])
      points.emplace(textOf(move["layer"]), move["index"].get<std::size_t>());
    const nlohmann::json &done = a["done"];
    if (a["editBegin"].is_null()) {
      out += "  no edit session";
    } else if (done.is_null()) {
      out += "  edit session never ended: discarded";
    } else {
      const bool kept = done["error"] == 0 && a["result"] != 2;
      out += kept ? "  edit kept: " : "  edit discarded (done error " +
                                          textOf(done["error"]) + "): ";
      out += std::to_string(points.size()) +
             (points.size() == 1 ? " point " : " points ") +
             (kept ? "moved" : "would have moved");
      if (done["selection"] == 1) out += ", selection cleared";
    }
    out += "; result " + textOf(a["result"]) + "\n";
    if (!a["clipboard"].is_null())
      out += "  clipboard: \"" + textOf(a["clipboard"]) + "\"\n";
    for (const nlohmann::json &violation : a["violations"])
      out += "  VIOLATION: " + textOf(violation) + "\n";
  }
  const int exitCode = report.value("exitCode", 0);
  switch (exitCode) {
    case 0: out += "every activation kept its edits\n"; break;
    case 1: out += "an activation ended without keeping its edits\n"; break;
    case 3: out += "the module broke the host contract\n"; break;
    default: break;
  }
  return out;
}

}  // namespace simhost
