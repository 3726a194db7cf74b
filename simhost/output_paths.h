// The files a command writes, checked against the ones it reads before it
// runs: an output that would replace an input, that is not a plain file,
// that is read-only or whose folder is missing ends the program with exit
// code 2 while nothing has run and nothing has been written.
#ifndef QUORLINE_SIMHOST_OUTPUT_PATHS_H
#define QUORLINE_SIMHOST_OUTPUT_PATHS_H

#include <filesystem>
#include <string>
#include <vector>

namespace simhost {

// A file and what names it on the command line ("-o", "--report",
// "--fg", "the scenario").
struct NamedFile {
  std::string role;
  std::filesystem::path path;
};

// Throws InputError "ROLE PATH: reason" for the first output that may not
// be written. Inputs are compared by identity (device and inode, or volume
// and file index), not by spelling: `./a.obj`, `a.obj` and a link to it
// are one file.
void checkOutputFiles(const std::vector<NamedFile> &outputs,
                      const std::vector<NamedFile> &inputs);

}  // namespace simhost

#endif
