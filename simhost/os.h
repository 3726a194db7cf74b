// Everything the simulated host needs from the operating system, in one
// place: loading module files, the host window handed to the module, the
// address-space limit of `host.allocationLimit`, replacing files safely, the
// program's own folder, and (on Windows) the real clipboard. Child
// processes are in child_process.h. The rest of the host is portable C++.
#ifndef QUORLINE_SIMHOST_OS_H
#define QUORLINE_SIMHOST_OS_H

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace simhost::os {

using LibraryHandle = void *;

// Loads a shared library with its symbols bound at once and kept local to
// it. Null on failure, with the system's reason in `error`.
LibraryHandle openLibrary(const std::filesystem::path &file,
                          std::string &error);

// The address of an exported symbol, or null.
void *findSymbol(LibraryHandle library, const char *name);

// Drops the host's reference. False (reason in `error`) when the system
// refused.
bool closeLibrary(LibraryHandle library, std::string &error);

// True while the library file is still mapped into the process: after
// closeLibrary this means it could not be unloaded (marked nodelete, or
// pinned by someone else), so its static data lives on.
bool isLibraryLoaded(const std::filesystem::path &file);

// The host's main window and instance as "Host Display Info" hands them
// out. Never null. On POSIX they are fixed fake handles (the Windows
// stand-in only compares them); on Windows the window is a real hidden
// window, since the system's clipboard needs a real owner.
void *hostWindow();
void *hostInstance();

// While alive, the process may reserve at most `extraBytes` more address
// space than it holds now, so that a module's large allocations fail
// deterministically. Restores the former limit when destroyed. On Windows
// the module's own C-library allocations made meanwhile may hold at most
// `extraBytes`.
class AddressSpaceLimit {
 public:
  explicit AddressSpaceLimit(std::uint64_t extraBytes);
  ~AddressSpaceLimit();
  AddressSpaceLimit(const AddressSpaceLimit &) = delete;
  AddressSpaceLimit &operator=(const AddressSpaceLimit &) = delete;

  // False when the limit could not be set (or this system has no way to
  // set one); the reason is in error().
  bool active() const { return active_; }
  const std::string &error() const { return error_; }

 private:
  bool active_ = false;
  std::string error_;
  std::uint64_t savedSoft_ = 0;
};

// Writes `bytes` to a temporary file beside `target`, then renames it over
// `target`: the target is either untouched or completely replaced. Keeps an
// existing target's permissions. Throws InputError naming the file.
void replaceFile(const std::filesystem::path &target, std::string_view bytes);

// The same, with the bytes handed out a piece at a time by `nextPiece`
// until it gives an empty one, so that a large file need not be in memory
// whole. Each piece is written before the next is asked for.
void replaceFile(const std::filesystem::path &target,
                 const std::function<std::string_view()> &nextPiece);

// replaceFile in steps, for output that is made while or after a command
// runs: the temporary file is created at once (so a folder that is missing
// or not writable, or a name too long, is found before anything runs), the
// bytes follow in pieces, and commit() renames it over the target.
// Destroyed uncommitted, it removes the temporary file and leaves the
// target as it was. Every failure throws InputError naming the target.
class ReplacingFile {
 public:
  explicit ReplacingFile(const std::filesystem::path &target);
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile &) = delete;
  ReplacingFile &operator=(const ReplacingFile &) = delete;

  void write(std::string_view bytes);
  void commit();
  const std::filesystem::path &target() const { return target_; }

 private:
  void discard();
  std::filesystem::path target_;
  std::filesystem::path temporary_;
  std::intptr_t handle_ = -1;  // the open temporary: an fd or a HANDLE
  bool open_ = false;
  std::int64_t written_ = 0;        // bytes written so far
  std::int64_t writebackFrom_ = 0;  // first byte not yet sent to the disk
};

// The start of the temporary file's name beside a target called `name` (a
// file name without its folder): "." + name + ".tmp-", the name cut between
// characters so that the whole, with the `suffixLength` bytes that make it
// unique appended, is at most `limit` bytes long.
std::string temporaryName(const std::string &name, std::size_t suffixLength,
                          std::size_t limit);

// Throws InputError "cannot read FILE: it is a ..., not a regular file"
// unless `file`, its symbolic links followed, is a regular file: a FIFO or
// a device would block the host or feed it without end. A file that does
// not exist passes, so that opening it gives the system's own reason.
void requireRegularFile(const std::filesystem::path &file);

// What a file is, as an error message says it ("a symbolic link", "a
// FIFO", "a device", "a folder"...); empty for a regular file or none.
// Symbolic links are not followed.
std::string specialFileKind(const std::filesystem::path &file);

// True when the existing file may not be written: no write permission for
// anyone, or none for this process.
bool isReadOnly(const std::filesystem::path &file);

// Which file a path names, by identity rather than spelling (device and
// inode; volume and file index on Windows), its symbolic links followed.
// Nothing when the file does not exist.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  bool operator==(const FileIdentity &other) const {
    return device == other.device && file == other.file;
  }
};
std::optional<FileIdentity> fileIdentity(const std::filesystem::path &file);

// The folder that holds the running program.
std::filesystem::path programDirectory();

// True when the stream (stdin, stdout, stderr) is a terminal a person
// reads or types at.
bool isTerminal(std::FILE *stream);

// The real system clipboard (Windows builds only): its CF_TEXT text, or
// nothing. Elsewhere the stand-in library plays the clipboard and this
// gives nothing.
std::optional<std::string> systemClipboardText();

}  // namespace simhost::os

#endif
