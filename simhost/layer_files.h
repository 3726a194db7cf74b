// Writing a scenario's layers back as OBJ files once it has run: a layer
// read from an OBJ file keeps every byte but the coordinates of its moved
// points; a layer given as inline points becomes a file of `v` lines.
#ifndef QUORLINE_SIMHOST_LAYER_FILES_H
#define QUORLINE_SIMHOST_LAYER_FILES_H

#include <filesystem>
#include <vector>

#include "simhost/scenario.h"
#include "simhost/scene.h"

namespace simhost {

struct LayerFile {
  SetKind kind;
  std::size_t layer;  // the layer's place in its set
  const LayerSource *source;
  std::filesystem::path target;
};

// The file each layer the scenario gives goes to in `folder`: an OBJ
// layer's file name, or fg.obj / bg.obj for inline points (fg-N.obj,
// bg-N.obj when the set is a list of layers, N its place from 0). Creates
// the folder. Throws InputError, before anything runs, when two layers
// would share a file or a target is one of the scenario's own input files
// (an input is never overwritten).
std::vector<LayerFile> planLayerFiles(const Scenario &scenario,
                                      const std::filesystem::path &folder);

// Writes each planned layer with its points as `finalScene` holds them.
// An OBJ input is read again and must still hold the points the run began
// with. Throws InputError naming the file.
void writeLayerFiles(const std::vector<LayerFile> &files,
                     const Scenario &scenario, const Scene &finalScene);

}  // namespace simhost

#endif
