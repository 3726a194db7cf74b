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

// Draws runs one activation at a time, so that a caller may let each
// activation's record go once it is drawn: only the drawing is kept, and
// the scene as the activations left it, to draw the next one from.
class PlotDrawing {
 public:
  // `initial` is the scene the scenario describes; it must outlive the
  // drawing. `commandLine` is shown in every caption. A drawing starts as
  // the scenario's own run, of a count not said.
  PlotDrawing(const Scene &initial, std::string commandLine);

  // Starts a run of `activations` activations from the initial scene: a
  // variant's (`name` then heads each of its sections) or, with an empty
  // name, the scenario's own.
  void startRun(std::string name, std::size_t activations);
  // Draws the next activation of the run from the scene as the ones
  // before left it, then applies what it did, as the host's session does
  // at `done`: its moves when the error is 0, and a cleared selection.
  void add(const ActivationRecord &record);
  // The SVG text of everything drawn so far.
  std::string svg() const;

 private:
  const Scene &initial_;
  std::string commandLine_;
  Scene scene_;
  std::string runName_;
  std::size_t count_ = 0;  // activations in the run
  std::size_t index_ = 0;  // activations of the run drawn
  std::string body_;
  double top_ = 0.0;  // where the next section starts
  bool any_ = false;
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

// Checks, before anything runs, that `target` names a file for a picture
// (not standard output, not a folder's name). Where it may be written is
// checked with the other outputs (checkOutputFiles). Throws InputError.
void checkPlotName(const std::filesystem::path &target);

// Writes the picture as the other outputs are written: to a temporary
// file beside `target`, then renamed over it. Throws InputError.
void writePlot(const std::filesystem::path &target, const std::string &svg);

}  // namespace simhost

#endif
