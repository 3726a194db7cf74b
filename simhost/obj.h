// Wavefront OBJ meshes as the host reads and writes them: the points are
// the `v` lines in file order. Writing changes only the coordinates of the
// points that moved; every other byte stays as it was.
#ifndef QUORLINE_SIMHOST_OBJ_H
#define QUORLINE_SIMHOST_OBJ_H

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "simhost/scene.h"

namespace simhost {

// Where a read or write that takes a while says how far it has come: one
// line, rewritten in place, once the work has taken `delaySeconds`.
struct ObjProgress {
  std::FILE *stream = nullptr;  // null: say nothing
  double delaySeconds = 1.0;

  // Standard error when it is a terminal; nothing otherwise (a log or a
  // pipe gets no carriage returns).
  static ObjProgress terminal();
};

class ObjFile {
 public:
  ObjFile();
  ~ObjFile();
  ObjFile(ObjFile &&) noexcept;
  ObjFile &operator=(ObjFile &&) noexcept;

  // No line may be longer than this (its CR LF aside): a file without line
  // ends (a binary file) is refused once a line passes it, not read whole.
  static constexpr std::size_t kMaxLineBytes = std::size_t{1} << 20;

  // Reads a regular file (a folder, device or FIFO is refused, a FIFO
  // without waiting for a writer); on POSIX systems the file stays mapped
  // as the text. Throws InputError "FILE:LINE: reason" for a malformed `v`
  // line or an over-long line, "FILE: reason" for UTF-16 or UTF-32 text,
  // or "cannot read FILE: reason".
  static ObjFile read(const std::filesystem::path &file,
                      const ObjProgress &progress = ObjProgress::terminal());
  // Parses bytes already in memory; `name` is used in error messages.
  static ObjFile parse(std::string content, const std::string &name);

  const std::vector<Position> &positions() const { return positions_; }

  // The file's bytes with each `v` line whose point's position differs
  // from what was read rewritten: its three coordinates as the shortest
  // text that reads back to the same double, everything before and after
  // them kept.
  std::string render(const std::vector<Position> &finalPositions) const;

  // render() into `target` through a temporary file and a rename, handed
  // to the file a piece at a time (the whole new text is never in memory
  // beside the old one). Both refuse (InputError) when the file read was
  // changed in place since: its bytes are no longer the ones parsed.
  void write(const std::filesystem::path &target,
             const std::vector<Position> &finalPositions,
             const ObjProgress &progress = ObjProgress::terminal()) const;

 private:
  class Parser;
  class Renderer;

  struct MappedFile;

  std::string_view text() const { return {data_, size_}; }
  // Throws InputError when the file the text is mapped from has changed
  // since it was read: its bytes would no longer be the ones parsed.
  void checkUnchanged(const std::string &target) const;

  // The file's bytes: the file itself mapped where the system can, else a
  // buffer of exactly the file's size (not zeroed first: every byte is
  // read into).
  std::unique_ptr<MappedFile> mapped_;
  std::unique_ptr<char[]> bytes_;
  const char *data_ = nullptr;
  std::size_t size_ = 0;
  // Where each point's x field begins; the three fields end where the
  // third is followed by a blank or the line's end.
  std::vector<std::size_t> fieldBegins_;
  std::vector<Position> positions_;
};

}  // namespace simhost

#endif
