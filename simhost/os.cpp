// The operating-system side of the simulated host. POSIX first, then
// Windows; nothing outside this file and child_process.cpp names a system
// call.
#include "simhost/os.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "simhost/errors.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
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

LibraryHandle openLibrary(const std::filesystem::path &file,
                          std::string &error) {
  // Local binding keeps one module's symbols from resolving another's; no
  // RTLD_NODELETE, so that a reload really starts the module's statics over.
  void *handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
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

void *findSymbol(LibraryHandle library, const char *name) {
  return dlsym(library, name);
}

bool closeLibrary(LibraryHandle library, std::string &error) {
  elf::restoreModuleImports(library);
  if (dlclose(library) == 0) return true;
  const char *reason = dlerror();
  error = reason ? reason : "dlclose failed";
  return false;
}

bool isLibraryLoaded(const std::filesystem::path &file) {
  void *handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (!handle) return false;
  dlclose(handle);  // undo the reference NOLOAD just took
  return true;
}

void *hostWindow() { return reinterpret_cast<void *>(0x51DE0001u); }
void *hostInstance() { return reinterpret_cast<void *>(0x51DE0000u); }

namespace {

// Current size of the address space: the first field of /proc/self/statm,
// in pages.
bool currentAddressSpace(std::uint64_t &bytes) {
  std::ifstream statm("/proc/self/statm");
  unsigned long long pages = 0;
  if (!(statm >> pages)) return false;
  long pageSize = sysconf(_SC_PAGESIZE);
  if (pageSize <= 0) return false;
  bytes = pages * static_cast<std::uint64_t>(pageSize);
  return true;
}

}  // namespace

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
  if (limit.rlim_cur == RLIM_INFINITY ||
      wanted < static_cast<std::uint64_t>(limit.rlim_cur))
    lowered.rlim_cur = static_cast<rlim_t>(wanted);
  if (limit.rlim_max != RLIM_INFINITY && lowered.rlim_cur > limit.rlim_max)
    lowered.rlim_cur = limit.rlim_max;
  if (setrlimit(RLIMIT_AS, &lowered) != 0) {
    error_ = std::string("setrlimit: ") + std::strerror(errno);
    return;
  }
  savedSoft_ = static_cast<std::uint64_t>(limit.rlim_cur);
  active_ = true;
}

AddressSpaceLimit::~AddressSpaceLimit() {
  if (!active_) return;
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0) return;
  limit.rlim_cur = static_cast<rlim_t>(savedSoft_);
  setrlimit(RLIMIT_AS, &limit);
}

void replaceFile(const std::filesystem::path &target,
                 const std::function<std::string_view()> &nextPiece) {
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  std::string pattern =
      (folder / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
  int fd = mkstemp(pattern.data());
  if (fd < 0)
    throw InputError("cannot write " + target.string() + ": " +
                     std::strerror(errno));
  auto fail = [&](const char *what) {
    int saved = errno;
    close(fd);
    unlink(pattern.c_str());
    throw InputError("cannot write " + target.string() + ": " + what + ": " +
                     std::strerror(saved));
  };
  // mkstemp makes the file private; give it the target's permissions, or
  // what a new file would get under the umask.
  struct stat existing {};
  mode_t mode;
  if (stat(target.c_str(), &existing) == 0) {
    mode = existing.st_mode & 07777;
  } else {
    mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  if (fchmod(fd, mode) != 0) fail("fchmod");
  for (std::string_view bytes = nextPiece(); !bytes.empty();
       bytes = nextPiece()) {
    const char *data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
      ssize_t written = write(fd, data, left);
      if (written < 0) {
        if (errno == EINTR) continue;
        fail("write");
      }
      data += written;
      left -= static_cast<std::size_t>(written);
    }
  }
  if (fsync(fd) != 0) fail("fsync");
  if (close(fd) != 0) {
    int saved = errno;
    unlink(pattern.c_str());
    throw InputError("cannot write " + target.string() + ": " +
                     std::strerror(saved));
  }
  if (rename(pattern.c_str(), target.c_str()) != 0) {
    int saved = errno;
    unlink(pattern.c_str());
    throw InputError("cannot replace " + target.string() + ": " +
                     std::strerror(saved));
  }
}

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

std::string lastErrorText() {
  DWORD code = GetLastError();
  char *text = nullptr;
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
  return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            file.wstring().c_str(), &module) != 0;
}

// The system clipboard needs a real owner window; a message-only window is
// enough and never shows.
void *hostWindow() {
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

void replaceFile(const std::filesystem::path &target,
                 const std::function<std::string_view()> &nextPiece) {
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  std::filesystem::path temporary;
  HANDLE file = INVALID_HANDLE_VALUE;
  for (unsigned attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE;
       ++attempt) {
    temporary = folder / (L"." + target.filename().wstring() + L".tmp-" +
                          std::to_wstring(GetCurrentProcessId()) + L"-" +
                          std::to_wstring(attempt));
    file = CreateFileW(temporary.wstring().c_str(), GENERIC_WRITE, 0, nullptr,
                       CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
      break;
  }
  if (file == INVALID_HANDLE_VALUE)
    throw InputError("cannot write " + target.string() + ": " +
                     lastErrorText());
  bool ok = true;
  for (std::string_view bytes = nextPiece(); ok && !bytes.empty();
       bytes = nextPiece()) {
    const char *data = bytes.data();
    std::size_t left = bytes.size();
    while (ok && left > 0) {
      DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
      DWORD written = 0;
      ok = WriteFile(file, data, chunk, &written, nullptr) != 0;
      data += written;
      left -= written;
    }
  }
  std::string reason = ok ? std::string() : lastErrorText();
  if (ok && !FlushFileBuffers(file)) {
    ok = false;
    reason = lastErrorText();
  }
  CloseHandle(file);
  if (ok && !MoveFileExW(temporary.wstring().c_str(), target.wstring().c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ok = false;
    reason = lastErrorText();
  }
  if (!ok) {
    DeleteFileW(temporary.wstring().c_str());
    throw InputError("cannot write " + target.string() + ": " + reason);
  }
}

std::filesystem::path programDirectory() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(),
                                      static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::filesystem::current_path();
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer).parent_path();
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::string> systemClipboardText() {
  if (!OpenClipboard(static_cast<HWND>(hostWindow()))) return std::nullopt;
  std::optional<std::string> text;
  HANDLE data = GetClipboardData(CF_TEXT);
  if (data) {
    const char *bytes = static_cast<const char *>(GlobalLock(data));
    if (bytes) {
      text = std::string(bytes, strnlen(bytes, GlobalSize(data)));
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

#endif

void replaceFile(const std::filesystem::path &target, std::string_view bytes) {
  bool handedOut = false;
  replaceFile(target, [&] {
    if (handedOut) return std::string_view();
    handedOut = true;
    return bytes;
  });
}

}  // namespace simhost::os
