// The two kinds of failure the simulated host reports before it runs
// anything: bad input (a scenario, a mesh, a command name, a selection) and
// a module file it cannot use. Both end the program with exit code 2.
#ifndef QUORLINE_SIMHOST_ERRORS_H
#define QUORLINE_SIMHOST_ERRORS_H

#include <stdexcept>
#include <string>

namespace simhost {

// Malformed or inconsistent input. The message names the key or the file
// and line that is wrong.
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A module file that is missing, is not a module, or carries a descriptor
// the host cannot accept.
class ModuleError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace simhost

#endif
