// The module's calls of the system on Windows, through the host: see
// windows_calls.h. The books are those the stand-in keeps too
// (platform/global_books.h), here over real handles: the same misuse gives
// the same texts, with the system's handle values in them.
#include "simhost/windows_calls.h"

#if defined(_WIN32)

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unordered_map>
#include <utility>

#include "platform/global_books.h"
#include "simhost/module_allocator.h"
#include "simhost/os.h"

namespace simhost::windows {

namespace {

// ---- The books of global memory and the clipboard ----

// How long to wait for another process to let the clipboard go; then the
// run goes on without the guard.
constexpr DWORD kClipboardGuardWait = 120000;  // ms

struct System {
  bool failGlobalAlloc = false;
  bool failGlobalLock = false;
  bool failOpenClipboard = false;
  bool failSetClipboardData = false;
  // The system reuses the handles of freed blocks; in the books a reused
  // one simply starts a new entry.
  ql::GlobalBooks books;
  bool clipboardUsed = false;  // the module opened it since the reset

  HANDLE guard = nullptr;
  bool guardHeld = false;
};

System &sys() {
  static System system;
  return system;
}

std::uintptr_t handleOf(const void *handle) {
  return reinterpret_cast<std::uintptr_t>(handle);
}

void holdClipboardGuard() {
  System &s = sys();
  if (s.guardHeld) return;
  if (!s.guard) s.guard = CreateMutexW(nullptr, FALSE, kClipboardGuardName);
  if (!s.guard) return;
  // An abandoned mutex (its holder ended) is ours all the same.
  const DWORD waited = WaitForSingleObject(s.guard, kClipboardGuardWait);
  s.guardHeld = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
}

void releaseClipboardGuard() {
  System &s = sys();
  if (s.guardHeld) ReleaseMutex(s.guard);
  s.guardHeld = false;
}

HGLOBAL WINAPI routedGlobalAlloc(UINT flags, SIZE_T bytes) {
  if (sys().failGlobalAlloc) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  HGLOBAL handle = GlobalAlloc(flags, bytes);
  if (handle) sys().books.allocated(handleOf(handle));
  return handle;
}

LPVOID WINAPI routedGlobalLock(HGLOBAL handle) {
  ql::GlobalBooks &books = sys().books;
  if (!books.mayLock(handleOf(handle))) return nullptr;
  if (sys().failGlobalLock) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  void *bytes = GlobalLock(handle);
  if (bytes) books.locked(handleOf(handle));
  return bytes;
}

BOOL WINAPI routedGlobalUnlock(HGLOBAL handle) {
  if (!sys().books.unlock(handleOf(handle))) return FALSE;
  return GlobalUnlock(handle);
}

HGLOBAL WINAPI routedGlobalFree(HGLOBAL handle) {
  if (!handle) return nullptr;
  ql::GlobalBooks &books = sys().books;
  if (!books.mayFree(handleOf(handle))) return handle;
  HGLOBAL left = GlobalFree(handle);
  if (!left) books.freed(handleOf(handle));
  return left;
}

BOOL WINAPI routedOpenClipboard(HWND owner) {
  System &s = sys();
  if (!s.books.mayOpenClipboard()) return FALSE;
  if (s.failOpenClipboard) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  holdClipboardGuard();
  if (!OpenClipboard(owner)) return FALSE;
  s.books.openedClipboard();
  s.clipboardUsed = true;
  return TRUE;
}

BOOL WINAPI routedEmptyClipboard() {
  ql::GlobalBooks &books = sys().books;
  if (!books.requireOpen("EmptyClipboard")) return FALSE;
  if (!EmptyClipboard()) return FALSE;
  // The system owned the former text and has released it.
  books.dropClipboardText();
  return TRUE;
}

HANDLE WINAPI routedSetClipboardData(UINT format, HANDLE data) {
  ql::GlobalBooks &books = sys().books;
  using Handover = ql::GlobalBooks::Handover;
  const Handover handover =
      books.mayHandOver(format == CF_TEXT, handleOf(data));
  if (handover != Handover::kGoAhead) {
    return handover == Handover::kHeldAlready ? data : nullptr;
  }
  if (sys().failSetClipboardData) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  if (!SetClipboardData(CF_TEXT, data)) return nullptr;
  books.handedOver(handleOf(data));
  return data;
}

BOOL WINAPI routedCloseClipboard() {
  if (!sys().books.closeClipboard()) return FALSE;
  return CloseClipboard();
}

// ---- The import address table ----

// The C runtime's allocation functions and the C++ library's operator new
// and delete go to module_allocator.cpp, by name; the rest is listed here.
enum class Library { kKernel32, kUser32, kCRuntime, kCxxRuntime };

struct Route {
  Library library;
  const char *name;
  void *routine;
};

template <typename Function>
void *routine(Function *function) {
  return reinterpret_cast<void *>(function);
}

const Route kRoutes[] = {
    {Library::kKernel32, "GlobalAlloc", routine(&routedGlobalAlloc)},
    {Library::kKernel32, "GlobalLock", routine(&routedGlobalLock)},
    {Library::kKernel32, "GlobalUnlock", routine(&routedGlobalUnlock)},
    {Library::kKernel32, "GlobalFree", routine(&routedGlobalFree)},
    {Library::kUser32, "OpenClipboard", routine(&routedOpenClipboard)},
    {Library::kUser32, "EmptyClipboard", routine(&routedEmptyClipboard)},
    {Library::kUser32, "SetClipboardData", routine(&routedSetClipboardData)},
    {Library::kUser32, "CloseClipboard", routine(&routedCloseClipboard)},
};

void *routeFor(Library library, const char *name) {
  if (library == Library::kCRuntime || library == Library::kCxxRuntime)
    return allocations::routineFor(name);
  for (const Route &route : kRoutes)
    if (route.library == library && std::strcmp(route.name, name) == 0)
      return route.routine;
  return nullptr;
}

// Which of the libraries a DLL name of the import table is, if any.
bool libraryOf(const char *dll, Library &library) {
  std::string name(dll);
  for (char &c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (name == "kernel32.dll") {
    library = Library::kKernel32;
  } else if (name == "user32.dll") {
    library = Library::kUser32;
  } else if (name == "msvcrt.dll" || name == "ucrtbase.dll" ||
             name.compare(0, 20, "api-ms-win-crt-heap-") == 0 ||
             name.compare(0, 22, "api-ms-win-crt-string-") == 0) {
    library = Library::kCRuntime;
  } else if (name.compare(0, 9, "libstdc++") == 0) {
    library = Library::kCxxRuntime;
  } else {
    return false;
  }
  return true;
}

struct Patch {
  void **slot;
  void *original;
};

struct RoutedModule {
  int loads = 0;  // LoadLibrary hands out one module per file, counted
  std::vector<Patch> patches;
};

std::map<void *, RoutedModule> &routedModules() {
  static std::map<void *, RoutedModule> modules;
  return modules;
}

bool writeSlot(void **slot, void *value) {
  DWORD protection = 0;
  if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection))
    return false;
  *slot = value;
  VirtualProtect(slot, sizeof *slot, protection, &protection);
  return true;
}

void restorePatches(RoutedModule &routed) {
  for (const Patch &patch : routed.patches)
    writeSlot(patch.slot, patch.original);
  routed.patches.clear();
}

}  // namespace

bool routeModuleImports(void *module, std::string &error) {
  RoutedModule &routed = routedModules()[module];
  if (routed.loads++ > 0) return true;  // the same module, already routed
  auto *base = static_cast<unsigned char *>(module);
  const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
  const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS64 *>(
      base + (dos->e_magic == IMAGE_DOS_SIGNATURE ? dos->e_lfanew : 0));
  if (dos->e_magic != IMAGE_DOS_SIGNATURE ||
      nt->Signature != IMAGE_NT_SIGNATURE ||
      nt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
    routedModules().erase(module);
    error = "its image in memory is not a 64-bit PE image";
    return false;
  }
  const IMAGE_DATA_DIRECTORY &imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return true;  // it imports nothing
  for (auto *entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(
           base + imports.VirtualAddress);
       entry->Name != 0; ++entry) {
    Library library;
    if (!libraryOf(reinterpret_cast<const char *>(base + entry->Name), library))
      continue;
    // The lookup table names what each slot of the address table was bound
    // to; every linker we build with writes it.
    if (entry->OriginalFirstThunk == 0) continue;
    const auto *names = reinterpret_cast<const IMAGE_THUNK_DATA64 *>(
        base + entry->OriginalFirstThunk);
    auto *slots =
        reinterpret_cast<IMAGE_THUNK_DATA64 *>(base + entry->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL64(names->u1.Ordinal)) continue;
      const auto *byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME *>(
          base + names->u1.AddressOfData);
      const char *name = reinterpret_cast<const char *>(byName->Name);
      void *route = routeFor(library, name);
      if (route == nullptr) continue;
      void **slot = reinterpret_cast<void **>(&slots->u1.Function);
      void *original = *slot;
      if (!writeSlot(slot, route)) {
        error = std::string("cannot write its import of ") + name;
        restorePatches(routed);
        routedModules().erase(module);
        return false;
      }
      routed.patches.push_back(Patch{slot, original});
    }
  }
  return true;
}

void restoreModuleImports(void *module) {
  auto found = routedModules().find(module);
  if (found == routedModules().end()) return;
  if (--found->second.loads > 0) return;
  restorePatches(found->second);
  routedModules().erase(found);
  // No module of ours can use the clipboard any more.
  if (routedModules().empty() && !sys().books.clipboardOpen()) {
    releaseClipboardGuard();
  }
}

void reset(bool failGlobalAlloc, bool failGlobalLock, bool failOpenClipboard,
           bool failSetClipboardData) {
  System &s = sys();
  if (s.books.clipboardOpen()) CloseClipboard();
  s.failGlobalAlloc = failGlobalAlloc;
  s.failGlobalLock = failGlobalLock;
  s.failOpenClipboard = failOpenClipboard;
  s.failSetClipboardData = failSetClipboardData;
  s.books = ql::GlobalBooks();
  s.clipboardUsed = false;
  releaseClipboardGuard();
}

std::size_t outstandingBlocks() { return sys().books.outstanding(); }

std::vector<std::string> takeProblems() { return sys().books.takeProblems(); }

bool clipboardIsOpen() { return sys().books.clipboardOpen(); }

void closeClipboard() {
  if (!sys().books.clipboardOpen()) return;
  CloseClipboard();
  sys().books.clipboardClosed();
}

std::optional<std::string> clipboardText() {
  if (!sys().clipboardUsed) return std::nullopt;
  holdClipboardGuard();  // again, after a reload let it go
  return os::systemClipboardText();
}

void limitAllocations(std::uint64_t bytes) { allocations::limitBytes(bytes); }

void unlimitAllocations() { allocations::unlimitBytes(); }

}  // namespace simhost::windows

#endif
