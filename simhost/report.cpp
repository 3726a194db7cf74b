/*
 * Turns activation records, positions and the selection into JSON values, and such values into
 * text. Coordinates pass through numberJson, so non-finite ones survive as strings. Optional
 * fields become null instead of going missing, which keeps an activation's set of keys constant.
 * The streaming writer takes the same activation object but formats the moves itself.
 */
#include "simhost/report.h"

#include <cmath>
#include <utility>

namespace simhost {

nlohmann::json numberJson(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  return value;
}

namespace {

nlohmann::json positionJson(const Position &position) {
  return nlohmann::json::array({numberJson(position[0]),
                                numberJson(position[1]),
                                numberJson(position[2])});
}

}  // namespace

nlohmann::json positionsJson(const std::vector<Position> &positions) {
  nlohmann::json list = nlohmann::json::array();
  // The json type has no reserve of its own, so the array inside it is reached to allocate once
  // for the whole list.
  list.get_ref<nlohmann::json::array_t &>().reserve(positions.size());
  for (const Position &position : positions)
    list.push_back(positionJson(position));
  return list;
}

nlohmann::json activationJson(const ActivationRecord &record, bool withMoves) {
  nlohmann::json out = nlohmann::json::object();
  out["command"] = record.command;
  out["argument"] = record.argument ? nlohmann::json(*record.argument)
                                    : nlohmann::json(nullptr);
  out["result"] = record.result;
  out["editBegin"] = record.editBeginMode
                         ? nlohmann::json(*record.editBeginMode)
                         : nlohmann::json(nullptr);
  out["done"] = record.done
                    ? nlohmann::json{{"error", record.done->error},
                                     {"selection", record.done->selection}}
                    : nlohmann::json(nullptr);
  nlohmann::json messages = nlohmann::json::array();
  // Each inner pair starts with a string, so the library reads the braces as one object with two
  // keys, not as nested lists.
  for (const MessageRecord &message : record.messages)
    messages.push_back({{"kind", message.kind}, {"text", message.text}});
  out["messages"] = std::move(messages);
  nlohmann::json moves = nlohmann::json::array();
  if (withMoves)
    moves.get_ref<nlohmann::json::array_t &>().reserve(record.moves.size());
  if (withMoves)
    for (const MoveRecord &move : record.moves)
      moves.push_back({{"layer", setName(move.set)},
                       {"index", move.index},
                       {"to", positionJson(move.to)}});
  out["moves"] = std::move(moves);
  out["violations"] = record.violations.texts();
  out["dialogs"] = record.dialogs;
  out["clipboard"] = record.clipboard ? nlohmann::json(*record.clipboard)
                                      : nlohmann::json(nullptr);
  const ActivationRecord::Allocations &allocations = record.allocations;
  out["allocations"] = {
      {"calls", allocations.calls},
      {"failed", allocations.failed ? nlohmann::json(*allocations.failed)
                                    : nlohmann::json(nullptr)},
      {"leakedBlocks", allocations.leakedBlocks},
      {"leakedBytes", allocations.leakedBytes}};
  return out;
}

namespace {

nlohmann::json selectedIndices(const PointSet &set) {
  nlohmann::json indices = nlohmann::json::array();
  // The indices come out ascending: flags of 0, 1, 1 give [1, 2], and a set with nothing selected
  // gives an empty list.
  for (std::size_t i = 0; i < set.size(); ++i)
    if (set.selected[i]) indices.push_back(i);
  return indices;
}

}  // namespace

nlohmann::json selectionJson(const Scene &scene) {
  return {{"foreground", selectedIndices(scene.foreground)},
          {"background", selectedIndices(scene.background)}};
}

std::string reportText(const nlohmann::json &report, int indent) {
  return report.dump(indent, ' ', false,
                     nlohmann::json::error_handler_t::replace);
}

}  // namespace simhost
