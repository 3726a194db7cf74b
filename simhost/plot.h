// The picture of a run (`--plot FILE.svg`): for each activation three
// orthographic views of the scene it found, with each moved point's line
// from its old to its new place, and a caption that says what happened.
// One SVG file holds every activation, one section under the other.
#ifndef QUORLINE_SIMHOST_PLOT_H
#define QUORLINE_SIMHOST_PLOT_H

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "simhost/run.h"
#include "simhost/scene.h"

namespace simhost {

// Drawing a million points helps nobody and makes a file no viewer opens:
// beyond these counts a fixed stride in file order picks what is drawn.
// Every figure in the caption is counted on all points.
constexpr std::size_t kPlotPointsPerSet = 4000;  // foreground or background
constexpr std::size_t kPlotMoves = 20000;        // moved points: all, up to

// One run to draw: a scenario's own, or one of its variants (`name` then
// heads each of its sections).
struct PlotRun {
  std::string name;
  const RunRecords *records = nullptr;
};

// The SVG text of the runs, each started from `initial` (the scene the
// scenario describes). `commandLine` is shown in every caption. Never
// writes a non-finite number: points that are not finite are left out and
// counted, and the views' scale copes with any finite extent.
std::string plotSvg(const Scene &initial, const std::vector<PlotRun> &runs,
                    const std::string &commandLine);

// The words of a command line as a person could type them again, the
// program called "quorline-host" and `--plot FILE` left out (the picture
// does not depend on where it is written).
std::string plotCommandLine(const std::vector<std::string> &words);

// Checks, before anything runs, that a picture can be written at `target`:
// a file name in an existing folder, not a folder, and not one of the files
// the run reads or writes otherwise (`others`). Throws InputError.
void checkPlotPath(const std::filesystem::path &target,
                   const std::vector<std::filesystem::path> &others);

// Writes the picture as the other outputs are written: to a temporary
// file beside `target`, then renamed over it. Throws InputError.
void writePlot(const std::filesystem::path &target, const std::string &svg);

}  // namespace simhost

#endif
