/*
 * Writes a scenario's layers back as OBJ files in two steps. Planning pairs each layer, foreground
 * first, with a target path and refuses clashes before anything is written. Writing then follows
 * that plan, taking each layer's points from the starting scene and from the final one by the same
 * layer index. The plan points into the scenario's source lists, so the scenario must stay alive
 * and those lists unchanged until the writing is done.
 */
#include "simhost/layer_files.h"

#include <charconv>
#include <cstring>
#include <system_error>

#include "simhost/errors.h"
#include "simhost/obj.h"

namespace simhost {

namespace {

// "foreground" -> "fg.obj", "background[2]" -> "bg-2.obj".
std::string inlineName(const std::string &key) {
  // rfind from position 0 is a starts-with test; any other key is taken as background.
  std::string name = key.rfind("foreground", 0) == 0 ? "fg" : "bg";
  const std::size_t open = key.find('[');
  // In "background[2]" the bracket is at 10 and the size is 13, so substr(11, 1) gives "2". The
  // key has to end with the closing bracket.
  if (open != std::string::npos)
    name += "-" + key.substr(open + 1, key.size() - open - 2);
  return name + ".obj";
}

bool sameFile(const std::filesystem::path &a, const std::filesystem::path &b) {
  std::error_code error;
  // Compares the files on disk, not the spelling of the paths, so a link or a relative path to an
  // input is recognised. A target that does not exist yet ends as false, by result or by error.
  return std::filesystem::equivalent(a, b, error) && !error;
}

std::vector<Position> layerPositions(const PointSet &set, std::size_t layer) {
  // An unknown layer makes at() throw; the range itself is not checked and must lie within the
  // set's positions.
  const LayerRange &range = set.layers.at(layer);
  const auto begin = set.positions.begin() + static_cast<long>(range.first);
  return std::vector<Position>(begin, begin + static_cast<long>(range.count));
}

// Inline points as the v lines an OBJ reader gives them back from.
std::string vLines(const std::vector<Position> &positions) {
  std::string text;
  text.reserve(positions.size() * 24);
  for (const Position &p : positions) {
    // Room for "v ", three numbers, two spaces and the newline. Even a double's shortest form
    // takes at most 24 characters, so 2 + 72 + 2 + 1 = 77 of the 100 bytes.
    char line[3 * 32 + 4] = "v ";
    char *end = line + 2;
    for (int axis = 0; axis < 3; ++axis) {
      if (axis) *end++ = ' ';
      // Without a format, to_chars writes the shortest text that reads back as the same value,
      // whatever the locale. The limit leaves a byte for the newline.
      end = std::to_chars(end, line + sizeof line - 1, p[axis]).ptr;
    }
    *end++ = '\n';
    text.append(line, static_cast<std::size_t>(end - line));
  }
  return text;
}

bool samePositions(const std::vector<Position> &a,
                   const std::vector<Position> &b) {
  // Compares bits, so 0.0 and -0.0 differ. The empty case is settled first because data() may then
  // be null, which memcmp must not be given.
  return a.size() == b.size() &&
         (a.empty() ||
          std::memcmp(a.data(), b.data(), a.size() * sizeof(Position)) == 0);
}

}  // namespace

std::vector<LayerFile> planLayerFiles(const Scenario &scenario,
                                      const std::filesystem::path &folder) {
  std::vector<LayerFile> files;
  for (SetKind kind : {SetKind::kForeground, SetKind::kBackground}) {
    const std::vector<LayerSource> &sources = kind == SetKind::kForeground
                                                  ? scenario.foregroundSources
                                                  : scenario.backgroundSources;
    for (std::size_t i = 0; i < sources.size(); ++i) {
      const LayerSource &source = sources[i];
      // The source's folder is dropped: a/x.obj and b/x.obj both become x.obj, which the check
      // below refuses.
      const std::string name = source.obj.empty()
                                   ? inlineName(source.key)
                                   : source.obj.filename().string();
      files.push_back(LayerFile{kind, i, &source, folder / name});
    }
  }
  // Pairs are compared across both sets, since foreground and background share one folder.
  for (std::size_t i = 0; i < files.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (files[i].target.filename() == files[j].target.filename())
        throw InputError("-o: " + files[j].source->key + " and " +
                         files[i].source->key + " would both be written to " +
                         files[i].target.string() +
                         "; give the layers' OBJ files different names");
  std::error_code error;
  // Done after the name check, so a plan refused for a clash leaves no new folder behind. A folder
  // that already exists is no error.
  std::filesystem::create_directories(folder, error);
  if (error || !std::filesystem::is_directory(folder))
    throw InputError("-o: cannot make the folder " + folder.string() +
                     (error ? ": " + error.message() : ""));
  // Each target is held against all inputs, not just its own source: one layer's output could
  // otherwise replace the scenario file.
  std::vector<std::filesystem::path> inputs;
  if (!scenario.file.empty()) inputs.push_back(scenario.file);
  for (const LayerFile &file : files)
    if (!file.source->obj.empty()) inputs.push_back(file.source->obj);
  for (const LayerFile &file : files)
    for (const std::filesystem::path &input : inputs)
      if (sameFile(file.target, input))
        throw InputError("-o: " + file.target.string() + " is the input " +
                         input.string() +
                         "; write to another folder, the inputs are never "
                         "overwritten");
  return files;
}

void writeLayerFiles(const std::vector<LayerFile> &files,
                     const Scenario &scenario, const Scene &finalScene) {
  for (const LayerFile &file : files) {
    const std::vector<Position> before =
        layerPositions(scenario.scene.set(file.kind), file.layer);
    const std::vector<Position> after =
        layerPositions(finalScene.set(file.kind), file.layer);
    if (file.source->obj.empty()) {
      // The points are turned into OBJ text and parsed, so that inline layers go through the same
      // write as layers read from a file.
      ObjFile::parse(vLines(before), file.source->key)
          .write(file.target, after);
      continue;
    }
    // Read again rather than kept since the start: a large scene's text
    // is not held through the run for the few runs that write it back.
    ObjFile input = ObjFile::read(file.source->obj);
    // The new points are matched to the file's by order, so a file edited meanwhile could get them
    // on the wrong vertices. Layers earlier in the plan have already been written when this
    // throws.
    if (!samePositions(input.positions(), before))
      throw InputError("-o: " + file.source->obj.string() +
                       " changed while the scenario ran; " +
                       file.target.string() + " was not written");
    input.write(file.target, after);
  }
}

}  // namespace simhost
