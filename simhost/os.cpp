// The operating-system side of the simulated host. POSIX first, then
// Windows; nothing outside this file and child_process.cpp names a system
// call.
#include "simhost/os.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "simhost/errors.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>

#include "simhost/windows_calls.h"
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <fstream>

#include "simhost/module_imports_elf.h"
#endif

namespace simhost::os {

#if !defined(_WIN32)

// Loads a module and returns a counted reference to it, so one closeLibrary is owed for each
// success. On failure the result is null, `error` says why, and no reference is left behind.
// RTLD_NOW has the system resolve the module's function symbols before dlopen returns, so the
// slots already hold their final addresses when they are rewritten. On a first load the module's
// static constructors have run by then too, and what they allocated did not pass through the
// rewritten slots.
LibraryHandle openLibrary(const std::filesystem::path &file,
                          std::string &error) {
  // Local binding keeps one module's symbols from resolving another's; no
  // RTLD_NODELETE, so that a reload really starts the module's statics over.
  void *handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // dlerror gives null when it has no message to report, and a std::string must not be assigned
    // a null pointer, hence the fixed text.
    const char *reason = dlerror();
    error = reason ? reason : "the system could not load it";
    return nullptr;
  }
  // The module's allocator calls go through the host from here on
  // (module_allocator.h); the slots are put back before it is unloaded.
  std::string reason;
  if (!elf::routeModuleImports(handle, reason)) {
    dlclose(handle);
    error = "the host cannot route its allocator calls: " + reason;
    return nullptr;
  }
  return handle;
}

// Null when the library has no such symbol; the reason is not passed on.
void *findSymbol(LibraryHandle library, const char *name) {
  return dlsym(library, name);
}

// Gives back one reference from openLibrary. True means that the reference was dropped, not that
// the module has left memory: another open reference keeps it loaded, which isLibraryLoaded can
// tell. The slots lie in the module's own memory, so they have to be restored while it is still
// mapped.
bool closeLibrary(LibraryHandle library, std::string &error) {
  elf::restoreModuleImports(library);
  if (dlclose(library) == 0) return true;
  const char *reason = dlerror();
  error = reason ? reason : "dlclose failed";
  return false;
}

// RTLD_NOLOAD makes dlopen answer only for a library that is already resident, so asking never
// loads one or runs its constructors.
bool isLibraryLoaded(const std::filesystem::path &file) {
  void *handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (!handle) return false;
  dlclose(handle);  // undo the reference NOLOAD just took
  return true;
}

// No window system stands behind these two on POSIX. They are fixed, distinct, non-null values to
// be passed around and compared, not addresses to read from.
void *hostWindow() { return reinterpret_cast<void *>(0x51DE0001u); }
void *hostInstance() { return reinterpret_cast<void *>(0x51DE0000u); }

namespace {

// Current size of the address space: the first field of /proc/self/statm,
// in pages.
bool currentAddressSpace(std::uint64_t &bytes) {
  // The extraction also fails when the file could not be opened, so one test covers both cases.
  // With 4096-byte pages, a first field of 250000 gives 1,024,000,000 bytes.
  std::ifstream statm("/proc/self/statm");
  unsigned long long pages = 0;
  if (!(statm >> pages)) return false;
  long pageSize = sysconf(_SC_PAGESIZE);
  if (pageSize <= 0) return false;
  bytes = pages * static_cast<std::uint64_t>(pageSize);
  return true;
}

}  // namespace

// Lowers the soft RLIMIT_AS to what the process uses now plus `extraBytes`, so that allocations
// beyond that fail. On any failure the limit stays as it was, `error_` holds the reason and
// `active_` stays false, which keeps the destructor from touching anything. The limit covers the
// whole process, the host's own allocations included.
AddressSpaceLimit::AddressSpaceLimit(std::uint64_t extraBytes) {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0) {
    error_ = std::string("getrlimit: ") + std::strerror(errno);
    return;
  }
  std::uint64_t now = 0;
  if (!currentAddressSpace(now)) {
    error_ = "cannot read /proc/self/statm";
    return;
  }
  std::uint64_t wanted = now + extraBytes;
  if (wanted < now) wanted = UINT64_MAX;  // the sum overflowed: no limit
  rlimit lowered = limit;
  // The limit is only ever tightened. With 1 GiB in use and 2 GiB extra, a soft limit of 8 GiB
  // becomes 3 GiB, while one of 2 GiB stays at 2 GiB.
  if (limit.rlim_cur == RLIM_INFINITY ||
      wanted < static_cast<std::uint64_t>(limit.rlim_cur))
    lowered.rlim_cur = static_cast<rlim_t>(wanted);
  // setrlimit refuses a soft limit above the hard one.
  if (limit.rlim_max != RLIM_INFINITY && lowered.rlim_cur > limit.rlim_max)
    lowered.rlim_cur = limit.rlim_max;
  if (setrlimit(RLIMIT_AS, &lowered) != 0) {
    error_ = std::string("setrlimit: ") + std::strerror(errno);
    return;
  }
  // Only the soft value is kept: the hard limit was passed back unchanged, and an unprivileged
  // process could not raise it again once lowered.
  savedSoft_ = static_cast<std::uint64_t>(limit.rlim_cur);
  active_ = true;
}

// Reads the limits afresh and puts back the soft one alone, so a hard limit changed in the
// meantime is kept. Each object restores the value it found, so nested limits have to end in the
// reverse order of their creation.
AddressSpaceLimit::~AddressSpaceLimit() {
  if (!active_) return;
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0) return;
  limit.rlim_cur = static_cast<rlim_t>(savedSoft_);
  setrlimit(RLIMIT_AS, &limit);
}

namespace {

// `code` is passed in rather than read from errno here, because the cleanup that callers do first
// may overwrite errno. With `what` as "fsync" the message reads "cannot write out.obj: fsync:
// reason"; an empty `what` drops the middle part and its colon.
[[noreturn]] void cannotWrite(const std::filesystem::path &target,
                              const std::string &what, int code) {
  throw InputError("cannot write " + target.string() + ": " + what +
                   (what.empty() ? "" : ": ") + std::strerror(code));
}

}  // namespace

// Creates the temporary file that write() fills and commit() renames over the target. It is made
// in the target's own folder because rename works only within one file system. Until commit()
// succeeds, the target itself is not touched.
ReplacingFile::ReplacingFile(const std::filesystem::path &target)
    : target_(target) {
  std::filesystem::path folder = target.parent_path();
  // A bare file name has an empty parent path, which stands for the current folder.
  if (folder.empty()) folder = ".";
  const std::string suffix = "XXXXXX";
  std::string pattern = (folder / (temporaryName(target.filename().string(),
                                                 suffix.size(), NAME_MAX) +
                                   suffix))
                            .string();
  // mkstemp needs the six X at the very end of the name and overwrites them in `pattern`, which
  // holds the real name only after the call.
  int fd = mkstemp(pattern.data());
  if (fd < 0) cannotWrite(target, "", errno);
  temporary_ = pattern;
  handle_ = fd;
  open_ = true;
  // mkstemp makes the file private; give it the target's permissions, or
  // what a new file would get under the umask.
  struct stat existing {};
  mode_t mode;
  if (stat(target.c_str(), &existing) == 0) {
    // The mask keeps the permission bits along with set-user-ID, set-group-ID and sticky, and
    // drops the file-type bits.
    mode = existing.st_mode & 07777;
  } else {
    // The umask can only be read by setting it, so it is set and at once put back. fchmod does not
    // apply it, so it is taken off by hand: 0666 under a umask of 022 gives 0644.
    mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  if (fchmod(fd, mode) != 0) {
    // errno is saved before discard(), whose close and unlink may change it. The explicit
    // discard() is needed because no destructor runs for an object whose constructor throws.
    int saved = errno;
    discard();
    cannotWrite(target, "fchmod", saved);
  }
}

ReplacingFile::~ReplacingFile() { discard(); }

// Drops the temporary file. `open_` makes it harmless to call twice: the destructor does nothing
// after a failed write has already cleaned up, or after commit() has handed the file over.
void ReplacingFile::discard() {
  if (!open_) return;
  open_ = false;
  close(static_cast<int>(handle_));
  unlink(temporary_.c_str());
}

void ReplacingFile::write(std::string_view bytes) {
  const int fd = static_cast<int>(handle_);
  const char *data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    // write() may take fewer bytes than it was given, so the loop goes on from where it stopped; a
    // call interrupted by a signal before writing anything is simply repeated.
    ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      int saved = errno;
      discard();
      cannotWrite(target_, "write", saved);
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
#if defined(__linux__)
  // A large output (a report of a million points) would otherwise reach
  // the disk only at the fsync of commit(): starting the writing of each
  // few megabytes now lets the disk work while the rest is being made.
  constexpr std::int64_t kWritebackStep = std::int64_t{8} << 20;
  written_ += static_cast<std::int64_t>(bytes.size());
  // The step counts from the last range handed over: with pieces of 1 MiB, every eighth call
  // starts one. SYNC_FILE_RANGE_WRITE starts the writing without waiting for it to finish. The
  // result is ignored because this is only a head start; the fsync in commit() is what reports
  // errors.
  if (written_ - writebackFrom_ >= kWritebackStep) {
    sync_file_range(fd, writebackFrom_, written_ - writebackFrom_,
                    SYNC_FILE_RANGE_WRITE);
    writebackFrom_ = written_;
  }
#endif
}

// The order matters: the bytes are forced to disk first and the name is moved last, so whoever
// opens the target finds either the old file or the complete new one. The handle is closed
// afterwards, so no write() or second commit() may follow.
void ReplacingFile::commit() {
  const int fd = static_cast<int>(handle_);
  if (fsync(fd) != 0) {
    int saved = errno;
    discard();
    cannotWrite(target_, "fsync", saved);
  }
  // Cleared before close, since the descriptor must not be closed again even if close reports an
  // error. From here on discard() does nothing, so the failure paths below unlink the temporary
  // file themselves.
  open_ = false;
  if (close(fd) != 0) {
    int saved = errno;
    unlink(temporary_.c_str());
    cannotWrite(target_, "", saved);
  }
  if (rename(temporary_.c_str(), target_.c_str()) != 0) {
    int saved = errno;
    unlink(temporary_.c_str());
    throw InputError("cannot replace " + target_.string() + ": " +
                     std::strerror(saved));
  }
}

// Names what is special about a path, or returns an empty string for a regular file and for one
// that cannot be examined, such as a missing one. lstat looks at the link itself, so a link to a
// regular file is still "a symbolic link"; requireRegularFile follows links instead.
std::string specialFileKind(const std::filesystem::path &file) {
  struct stat info {};
  if (lstat(file.c_str(), &info) != 0) return std::string();
  if (S_ISREG(info.st_mode)) return std::string();
  if (S_ISLNK(info.st_mode)) return "a symbolic link";
  if (S_ISFIFO(info.st_mode)) return "a FIFO (named pipe)";
  if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return "a device";
  if (S_ISSOCK(info.st_mode)) return "a socket";
  if (S_ISDIR(info.st_mode)) return "a folder";
  return "not a regular file";
}

void requireRegularFile(const std::filesystem::path &file) {
  struct stat info {};
  // A path that cannot be examined passes, which leaves it to the later open to report the reason.
  if (stat(file.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return;
  std::string kind = S_ISFIFO(info.st_mode)   ? "a FIFO (named pipe)"
                     : S_ISCHR(info.st_mode)  ? "a device"
                     : S_ISBLK(info.st_mode)  ? "a device"
                     : S_ISSOCK(info.st_mode) ? "a socket"
                     : S_ISDIR(info.st_mode)  ? "a folder"
                                              : "something else";
  throw InputError("cannot read " + file.string() + ": it is " + kind +
                   ", not a regular file");
}

bool isTerminal(std::FILE *stream) { return isatty(fileno(stream)) != 0; }

// False for a missing file. access() adds what the mode bits do not show, such as a file system
// mounted read-only.
bool isReadOnly(const std::filesystem::path &file) {
  struct stat info {};
  if (stat(file.c_str(), &info) != 0) return false;
  // The write bits first: a privileged user passes access() on any file,
  // but a file nobody may write was made read-only on purpose.
  return (info.st_mode & 0222) == 0 || access(file.c_str(), W_OK) != 0;
}

// Device and inode number together identify a file, so two paths that reach it through hard or
// symbolic links compare equal. An inode number can be reused once its file is deleted, so an
// identity is good only while the file exists.
std::optional<FileIdentity> fileIdentity(const std::filesystem::path &file) {
  struct stat info {};
  if (stat(file.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                      static_cast<std::uint64_t>(info.st_ino)};
}

// The link names the running executable whatever the current folder or the command line; the
// current folder is only the fallback when it cannot be read.
std::filesystem::path programDirectory() {
  std::error_code error;
  std::filesystem::path self =
      std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::filesystem::current_path();
  return self.parent_path();
}

std::optional<std::string> systemClipboardText() { return std::nullopt; }

#else  // _WIN32

namespace {

// Has to be called straight after the failing call, since most system calls in between could
// replace the thread's last error. The system's texts end in a full stop and a line break, which
// are trimmed so that the text fits inside a longer message.
std::string lastErrorText() {
  DWORD code = GetLastError();
  char *text = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address through the buffer
  // argument, hence the cast of `&text` and the LocalFree below. IGNORE_INSERTS leaves
  // placeholders such as %1 alone, as no arguments are supplied for them.
  DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char *>(&text), 0, nullptr);
  std::string result;
  if (length && text) {
    result.assign(text, length);
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r' ||
                               result.back() == ' ' || result.back() == '.'))
      result.pop_back();
  } else {
    result = "system error " + std::to_string(code);
  }
  if (text) LocalFree(text);
  return result;
}

}  // namespace

// The module's calls of global memory, the clipboard and the C library's
// allocator go through the host from the moment it is loaded
// (windows_calls.h); the entries are put back before it is unloaded.
LibraryHandle openLibrary(const std::filesystem::path &file,
                          std::string &error) {
  HMODULE module = LoadLibraryW(file.wstring().c_str());
  if (!module) {
    error = lastErrorText();
    return nullptr;
  }
  std::string reason;
  // A module whose imports cannot be routed is unloaded again, so a caller never gets one that
  // bypasses the host.
  if (!windows::routeModuleImports(module, reason)) {
    FreeLibrary(module);
    error = "the host cannot route its system calls: " + reason;
    return nullptr;
  }
  return reinterpret_cast<LibraryHandle>(module);
}

void *findSymbol(LibraryHandle library, const char *name) {
  return reinterpret_cast<void *>(
      GetProcAddress(static_cast<HMODULE>(library), name));
}

bool closeLibrary(LibraryHandle library, std::string &error) {
  windows::restoreModuleImports(library);
  if (FreeLibrary(static_cast<HMODULE>(library))) return true;
  error = lastErrorText();
  return false;
}

bool isLibraryLoaded(const std::filesystem::path &file) {
  HMODULE module = nullptr;
  // UNCHANGED_REFCOUNT takes no reference, so unlike the POSIX version there is none to give back.
  return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            file.wstring().c_str(), &module) != 0;
}

// The system clipboard needs a real owner window; a message-only window is
// enough and never shows.
void *hostWindow() {
  // Made on the first call and kept for the life of the process. If creation fails, the fixed
  // non-null value is kept instead and creation is not tried again.
  static HWND window = [] {
    HWND created = CreateWindowExW(0, L"STATIC", L"quorline-host", 0, 0, 0, 0,
                                   0, HWND_MESSAGE, nullptr,
                                   GetModuleHandleW(nullptr), nullptr);
    return created ? created : reinterpret_cast<HWND>(0x51DE0001u);
  }();
  return window;
}

void *hostInstance() { return GetModuleHandleW(nullptr); }

// On Windows the limit is on the module's own C-library allocations (its
// imports of malloc, calloc and realloc go through the host): what it holds
// of the blocks it had during the activation. Deterministic, and blind to
// the host's own memory, which the module never sees anyway.
AddressSpaceLimit::AddressSpaceLimit(std::uint64_t extraBytes) {
  windows::limitAllocations(extraBytes);
  active_ = true;
}

AddressSpaceLimit::~AddressSpaceLimit() {
  if (active_) windows::unlimitAllocations();
}

ReplacingFile::ReplacingFile(const std::filesystem::path &target)
    : target_(target) {
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  // A component holds at most 255 UTF-16 units; no UTF-8 text is shorter
  // in bytes than in those units, so a name cut to 255 bytes fits.
  const std::string stem = temporaryName(target.filename().u8string(), 16, 255);
  HANDLE file = INVALID_HANDLE_VALUE;
  for (unsigned attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE;
       ++attempt) {
    char unique[17];
    // Process 4660 on its second attempt gets "0000123400000001". The process number keeps hosts
    // running at the same time apart, the attempt number gets past files left under the same name.
    std::snprintf(unique, sizeof unique, "%08lx%08x",
                  static_cast<unsigned long>(GetCurrentProcessId()), attempt);
    temporary_ = folder / std::filesystem::u8path(stem + unique);
    // CREATE_NEW fails rather than open a file that exists, so another file is never overwritten.
    // A share mode of 0 keeps everyone else from opening this one until it is closed.
    file = CreateFileW(temporary_.wstring().c_str(), GENERIC_WRITE, 0, nullptr,
                       CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Only a name already taken is worth another attempt; a missing folder or a denied access
    // would fail the same way each time.
    if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
      break;
  }
  if (file == INVALID_HANDLE_VALUE)
    throw InputError("cannot write " + target.string() + ": " +
                     lastErrorText());
  handle_ = reinterpret_cast<std::intptr_t>(file);
  open_ = true;
}

ReplacingFile::~ReplacingFile() { discard(); }

// The handle is closed before the deletion because the file was opened without sharing, and
// Windows would refuse to delete it while it is open.
void ReplacingFile::discard() {
  if (!open_) return;
  open_ = false;
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
  DeleteFileW(temporary_.wstring().c_str());
}

void ReplacingFile::write(std::string_view bytes) {
  HANDLE file = reinterpret_cast<HANDLE>(handle_);
  const char *data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    // WriteFile takes a 32-bit count, so a longer piece goes out in chunks of at most 1 GiB: 5 GiB
    // takes at least five calls.
    DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!WriteFile(file, data, chunk, &written, nullptr)) {
      // Read before discard(), whose own system calls may replace the last error.
      std::string reason = lastErrorText();
      discard();
      throw InputError("cannot write " + target_.string() + ": " + reason);
    }
    data += written;
    left -= written;
  }
}

// Flushes, closes, then moves the file over the target. The close has to come before the move, as
// the unshared handle would block it. It happens even when the flush failed, and the move is then
// skipped; either failure ends in the deletion of the temporary file and one exception with the
// first reason.
void ReplacingFile::commit() {
  HANDLE file = reinterpret_cast<HANDLE>(handle_);
  std::string reason;
  if (!FlushFileBuffers(file)) reason = lastErrorText();
  CloseHandle(file);
  open_ = false;
  if (reason.empty() &&
      !MoveFileExW(temporary_.wstring().c_str(), target_.wstring().c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    reason = lastErrorText();
  if (!reason.empty()) {
    DeleteFileW(temporary_.wstring().c_str());
    throw InputError("cannot write " + target_.string() + ": " + reason);
  }
}

std::string specialFileKind(const std::filesystem::path &file) {
  const DWORD attributes = GetFileAttributesW(file.wstring().c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    // Device names (NUL, CON, COM1...) have no attributes but open.
    HANDLE handle = CreateFileW(file.wstring().c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::string();
    const DWORD type = GetFileType(handle);
    CloseHandle(handle);
    return type == FILE_TYPE_DISK ? std::string() : "a device";
  }
  // Tested before the folder bit, because a link to a folder carries both attributes and should be
  // reported as a link.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return "a symbolic link";
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return "a folder";
  // An access of 0 asks only for information about the file, so no right to read it is needed. If
  // even that fails, the path is treated as nothing special.
  HANDLE handle =
      CreateFileW(file.wstring().c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::string();
  const DWORD type = GetFileType(handle);
  CloseHandle(handle);
  if (type == FILE_TYPE_PIPE) return "a FIFO (named pipe)";
  if (type == FILE_TYPE_CHAR) return "a device";
  return std::string();
}

void requireRegularFile(const std::filesystem::path &file) {
  // Folders are recognised by attribute because CreateFileW does not open one without
  // FILE_FLAG_BACKUP_SEMANTICS; below, a failed open counts as nothing to refuse.
  const DWORD attributes = GetFileAttributesW(file.wstring().c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY))
    throw InputError("cannot read " + file.string() +
                     ": it is a folder, not a regular file");
  HANDLE handle =
      CreateFileW(file.wstring().c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return;
  const DWORD type = GetFileType(handle);
  CloseHandle(handle);
  if (type == FILE_TYPE_PIPE)
    throw InputError("cannot read " + file.string() +
                     ": it is a FIFO (named pipe), not a regular file");
  if (type == FILE_TYPE_CHAR)
    throw InputError("cannot read " + file.string() +
                     ": it is a device, not a regular file");
}

bool isTerminal(std::FILE *stream) { return _isatty(_fileno(stream)) != 0; }

bool isReadOnly(const std::filesystem::path &file) {
  const DWORD attributes = GetFileAttributesW(file.wstring().c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

// Volume serial number and file index play the part of device and inode. BACKUP_SEMANTICS lets
// folders be opened too, and sharing everything avoids a clash with programs that have the file
// open for writing or deletion.
std::optional<FileIdentity> fileIdentity(const std::filesystem::path &file) {
  HANDLE handle =
      CreateFileW(file.wstring().c_str(), 0,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = GetFileInformationByHandle(handle, &info) != 0;
  CloseHandle(handle);
  if (!ok) return std::nullopt;
  // The index comes in two 32-bit halves; the high one is widened before the shift so that its
  // bits are not lost. High 1 and low 2 give 0x100000002.
  return FileIdentity{info.dwVolumeSerialNumber,
                      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) |
                          info.nFileIndexLow};
}

std::filesystem::path programDirectory() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(),
                                      static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::filesystem::current_path();
    // A path that does not fit is cut and the returned length equals the buffer's size, so only a
    // smaller length is a whole path. Otherwise the buffer doubles, from 260 to 520 to 1040
    // characters, and the call is repeated.
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer).parent_path();
    }
    buffer.resize(buffer.size() * 2);
  }
}

// Nothing when the clipboard cannot be opened or holds no text. The data handle still belongs to
// the clipboard, so it is unlocked but not freed, and the text is copied before the clipboard is
// closed.
std::optional<std::string> systemClipboardText() {
  if (!OpenClipboard(static_cast<HWND>(hostWindow()))) return std::nullopt;
  std::optional<std::string> text;
  HANDLE data = GetClipboardData(CF_TEXT);
  if (data) {
    const char *bytes = static_cast<const char *>(GlobalLock(data));
    if (bytes) {
      // The block's size bounds the search for the terminating NUL, so text without one is not
      // read past its end.
      text = std::string(bytes, strnlen(bytes, GlobalSize(data)));
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

#endif

// Builds the temporary name up to the unique part, which the caller appends, cutting the target's
// name so that the whole fits in `limit` bytes. "mesh.obj" gives ".mesh.obj.tmp-". A 250-byte name
// with a suffix of 6 and a limit of 255 keeps 243 bytes: 1 + 243 + 5 + 6 = 255.
std::string temporaryName(const std::string &name, std::size_t suffixLength,
                          std::size_t limit) {
  // "." + name + ".tmp-" + the unique part.
  const std::size_t fixed = 1 + 5 + suffixLength;
  std::size_t keep = name.size();
  if (fixed + keep > limit) {
    keep = limit > fixed ? limit - fixed : 0;
    // Cut between characters, never inside one's UTF-8 bytes.
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
      --keep;
  }
  return "." + name.substr(0, keep) + ".tmp-";
}

// Each piece is written before the next is asked for, so `nextPiece` may reuse one buffer. An
// empty piece ends the text; if the first is empty, the target becomes an empty file. An exception
// from `nextPiece` or a write leaves the target as it was, as the destructor removes the temporary
// file. On POSIX the text may even be mapped from the target itself: the rename gives the name to
// a new file and leaves the mapped one intact.
void replaceFile(const std::filesystem::path &target,
                 const std::function<std::string_view()> &nextPiece) {
  ReplacingFile file(target);
  for (std::string_view bytes = nextPiece(); !bytes.empty();
       bytes = nextPiece())
    file.write(bytes);
  file.commit();
}

// For text that is already whole in memory; empty `bytes` leave an empty file.
void replaceFile(const std::filesystem::path &target, std::string_view bytes) {
  ReplacingFile file(target);
  file.write(bytes);
  file.commit();
}

}  // namespace simhost::os
