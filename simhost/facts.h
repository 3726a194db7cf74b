// What the host knows of one activation beyond the module's calls: the
// scene it started from and how far the points really went. The summary
// reads these; the JSON report does not show them.
#ifndef QUORLINE_SIMHOST_FACTS_H
#define QUORLINE_SIMHOST_FACTS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "simhost/recorder.h"
#include "simhost/scene.h"

namespace simhost {

struct ActivationFacts {
  std::size_t foregroundPoints = 0;
  std::size_t backgroundPoints = 0;
  bool backgroundLayer = false;  // the host reports background layers
  // The selected foreground points in file order, which is the order the
  // host's scans deliver them in.
  std::vector<std::uint32_t> selectedForeground;
  std::size_t selectedBackground = 0;
  // Where the last selected foreground point was: an odd count's pivot.
  Position lastSelected{0.0, 0.0, 0.0};
  // Dialog actions that no dialog took because none opened.
  std::vector<std::string> actionsWithoutDialog;

  std::size_t moved = 0;    // distinct points the module moved
  std::size_t changed = 0;  // of those, the ones that ended elsewhere
  double largestMove = 0.0;
  double meanMove = 0.0;  // over the moved points
};

// The scene as an activation finds it.
ActivationFacts factsBefore(const Scene &scene, bool backgroundLayer);

// The place in `record.moves` of each point's last move (a point moved
// twice went where its last move put it), per set, or -1 for a point that
// did not move; moves of points beyond the counts are left out.
struct LastMoves {
  std::vector<std::int64_t> foreground;
  std::vector<std::int64_t> background;
};
LastMoves lastMoves(const ActivationRecord &record, std::size_t foregroundCount,
                    std::size_t backgroundCount);

// Fills the move figures from the activation's moves, each point's last
// move measured against where it was before (`before` is the scene as the
// activation found it). A move to the place the point already had is a move
// but not a change; -0 and 0 are the same place.
void measureMoves(ActivationFacts &facts, const ActivationRecord &record,
                  const std::vector<Position> &foregroundBefore,
                  const std::vector<Position> &backgroundBefore);

}  // namespace simhost

#endif
