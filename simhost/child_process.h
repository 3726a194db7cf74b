// Running a copy of this program as a child process with a time limit, so
// that a module that crashes or hangs takes only the child with it. The
// one other place, beside os.cpp, that names system calls.
#ifndef QUORLINE_SIMHOST_CHILD_PROCESS_H
#define QUORLINE_SIMHOST_CHILD_PROCESS_H

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace simhost::os {

struct ChildEnding {
  enum class Kind {
    kExited,      // `exitCode` holds its exit status
    kCrashed,     // ended by a signal or an unhandled exception: `crash`
    kTimedOut,    // still running at the limit: killed
    kNotStarted,  // the system refused to start it: `crash` holds why
  };
  Kind kind = Kind::kNotStarted;
  int exitCode = 0;
  std::string crash;  // "SIGSEGV (segmentation fault)", "exception 0xc0000005
                      // (access violation)"
};

// Runs `program` with `arguments`, standard input empty and standard output
// and error both appended to `outputFile` (or inherited when it is empty),
// and waits at most `timeoutSeconds` for it (1e8 and more: no limit).
ChildEnding runChild(const std::filesystem::path &program,
                     const std::vector<std::string> &arguments,
                     const std::filesystem::path &outputFile,
                     double timeoutSeconds);

// The running program's own file.
std::filesystem::path programFile();

// Called first thing in a child: no core file for a crash it was run to
// catch, and (on Windows) an unhandled exception ends the process with the
// exception's code instead of opening the system's crash reporter.
void prepareChildProcess();

// The process's resident memory in bytes, or nothing where it cannot be
// read.
std::optional<std::uint64_t> residentBytes();

// A new folder of this process's own in the system's temporary folder,
// removed with what it holds when the object goes. Made afresh (and on
// POSIX readable by the owner only), so that nobody can have put a file or
// a link where the host's children write. Throws InputError when it
// cannot be made.
class PrivateFolder {
 public:
  PrivateFolder();
  ~PrivateFolder();
  PrivateFolder(const PrivateFolder &) = delete;
  PrivateFolder &operator=(const PrivateFolder &) = delete;

  const std::filesystem::path &path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace simhost::os

#endif
