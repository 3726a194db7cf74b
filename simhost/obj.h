// Wavefront OBJ meshes as the host reads and writes them: the points are
// the `v` lines in file order. Writing changes only the coordinates of the
// points that moved; every other byte stays as it was.
#ifndef QUORLINE_SIMHOST_OBJ_H
#define QUORLINE_SIMHOST_OBJ_H

#include <filesystem>
#include <string>
#include <vector>

#include "simhost/scene.h"

namespace simhost {

class ObjFile {
 public:
  // Reads a file. Throws InputError "FILE:LINE: reason" for a malformed
  // `v` line, or "cannot read FILE: reason".
  static ObjFile read(const std::filesystem::path &file);
  // Parses bytes already in memory; `name` is used in error messages.
  static ObjFile parse(std::string content, const std::string &name);

  const std::vector<Position> &positions() const { return positions_; }

  // The file's bytes with each `v` line whose point's position differs
  // from what was read rewritten: its three coordinates as "%.17g" (so they
  // read back exactly), everything before and after them kept.
  std::string render(const std::vector<Position> &finalPositions) const;

  // render() into `target` through a temporary file and a rename.
  void write(const std::filesystem::path &target,
             const std::vector<Position> &finalPositions) const;

 private:
  struct Coordinates {
    std::size_t begin;  // first byte of the x field
    std::size_t end;    // one past the last byte of the z field
  };
  std::string content_;
  std::vector<Coordinates> fields_;
  std::vector<Position> positions_;
};

}  // namespace simhost

#endif
