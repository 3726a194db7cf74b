/*
 * Gathers the figures of one activation in two steps. factsBefore reads the scene before the
 * module changes it; afterwards measureMoves adds the move figures to the same facts, using
 * lastMoves to find where each point ended. Its counts add to those already there, so it should
 * run once per activation.
 */
#include "simhost/facts.h"

#include <cmath>

namespace simhost {

ActivationFacts factsBefore(const Scene &scene, bool backgroundLayer) {
  ActivationFacts facts;
  facts.foregroundPoints = scene.foreground.size();
  facts.backgroundPoints = scene.background.size();
  facts.backgroundLayer = backgroundLayer;
  for (std::size_t i = 0; i < scene.foreground.size(); ++i)
    if (scene.foreground.selected[i])
      facts.selectedForeground.push_back(static_cast<std::uint32_t>(i));
  // The list was filled in ascending order, so back() is the last selected point; with none
  // selected, lastSelected keeps its zeros.
  if (!facts.selectedForeground.empty())
    facts.lastSelected =
        scene.foreground.positions[facts.selectedForeground.back()];
  for (unsigned char flag : scene.background.selected)
    if (flag) ++facts.selectedBackground;
  return facts;
}

LastMoves lastMoves(const ActivationRecord &record, std::size_t foregroundCount,
                    std::size_t backgroundCount) {
  LastMoves last{std::vector<std::int64_t>(foregroundCount, -1),
                 std::vector<std::int64_t>(backgroundCount, -1)};
  for (std::size_t m = 0; m < record.moves.size(); ++m) {
    const MoveRecord &move = record.moves[m];
    auto &slots =
        move.set == SetKind::kForeground ? last.foreground : last.background;
    // Later moves overwrite earlier ones: if moves 0 and 2 are of point 3, its slot ends as 2.
    if (move.index < slots.size())
      slots[move.index] = static_cast<std::int64_t>(m);
  }
  return last;
}

void measureMoves(ActivationFacts &facts, const ActivationRecord &record,
                  const std::vector<Position> &foregroundBefore,
                  const std::vector<Position> &backgroundBefore) {
  const LastMoves lastOf =
      lastMoves(record, foregroundBefore.size(), backgroundBefore.size());
  double total = 0.0;
  auto measure = [&](const std::vector<std::int64_t> &last,
                     const std::vector<Position> &before) {
    for (std::size_t i = 0; i < last.size(); ++i) {
      if (last[i] < 0) continue;
      const Position &to = record.moves[static_cast<std::size_t>(last[i])].to;
      const Position &from = before[i];
      ++facts.moved;
      if (to[0] != from[0] || to[1] != from[1] || to[2] != from[2])
        ++facts.changed;
      // Measured from the starting place, not along the way: a point moved from 0 to 5 and then to
      // 1 on one axis counts as 1.
      const double distance = std::sqrt((to[0] - from[0]) * (to[0] - from[0]) +
                                        (to[1] - from[1]) * (to[1] - from[1]) +
                                        (to[2] - from[2]) * (to[2] - from[2]));
      if (!(distance <= facts.largestMove)) facts.largestMove = distance;
      total += distance;
    }
  };
  measure(lastOf.foreground, foregroundBefore);
  measure(lastOf.background, backgroundBefore);
  // Without moved points the mean is 0, which avoids dividing by zero.
  facts.meanMove = facts.moved == 0 ? 0.0 : total / facts.moved;
}

}  // namespace simhost
