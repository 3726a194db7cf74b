// The module's calls of the system on Windows, through the host: see
// windows_calls.h. The books are the stand-in's (platform/winstandin.cpp),
// kept over real handles: the same misuse gives the same texts, with the
// system's handle values in them.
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

#include "simhost/os.h"

namespace simhost::windows {

namespace {

// ---- The books of global memory and the clipboard ----

enum class BlockState { kLive, kClipboard, kFreed };

struct Block {
  unsigned lockCount = 0;
  BlockState state = BlockState::kLive;
};

// How long to wait for another process to let the clipboard go; then the
// run goes on without the guard.
constexpr DWORD kClipboardGuardWait = 120000;  // ms

struct System {
  bool failGlobalAlloc = false;
  bool failOpenClipboard = false;
  // Keyed by handle. The system reuses the handles of freed blocks; a
  // reused one simply starts a new entry.
  std::map<HGLOBAL, Block> blocks;
  bool clipboardOpen = false;
  HGLOBAL clipboardText = nullptr;  // our block the clipboard holds as CF_TEXT
  bool clipboardUsed = false;       // the module opened it since the reset
  std::vector<std::string> problems;

  HANDLE guard = nullptr;
  bool guardHeld = false;
};

System &sys() {
  static System system;
  return system;
}

void problem(std::string text) { sys().problems.push_back(std::move(text)); }

std::string handleText(const void *handle) {
  char buffer[32];
  std::snprintf(
      buffer, sizeof buffer, "%#llx",
      static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(handle)));
  return buffer;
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

// The block behind `handle`, or null (with a problem recorded in the words
// of `call`) when it is unknown or already freed.
Block *findBlock(HGLOBAL handle, const char *call) {
  auto found = sys().blocks.find(handle);
  if (found == sys().blocks.end()) {
    problem(std::string(call) + " of an unknown block " + handleText(handle));
    return nullptr;
  }
  if (found->second.state == BlockState::kFreed) {
    problem(std::string(call) + " of a freed block " + handleText(handle));
    return nullptr;
  }
  return &found->second;
}

// Emptying the clipboard or replacing its text frees the former data: the
// system owned it and has released it.
void dropClipboardText() {
  System &s = sys();
  if (s.clipboardText) {
    auto found = s.blocks.find(s.clipboardText);
    if (found != s.blocks.end()) found->second = Block{0, BlockState::kFreed};
    s.clipboardText = nullptr;
  }
}

HGLOBAL WINAPI routedGlobalAlloc(UINT flags, SIZE_T bytes) {
  if (sys().failGlobalAlloc) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  HGLOBAL handle = GlobalAlloc(flags, bytes);
  if (handle) sys().blocks[handle] = Block{};
  return handle;
}

LPVOID WINAPI routedGlobalLock(HGLOBAL handle) {
  Block *block = findBlock(handle, "GlobalLock");
  if (!block) return nullptr;
  // The owner may read the clipboard's data until it closes the clipboard,
  // never afterwards.
  if (block->state == BlockState::kClipboard && !sys().clipboardOpen) {
    problem("GlobalLock of a block the clipboard owns " + handleText(handle));
    return nullptr;
  }
  void *bytes = GlobalLock(handle);
  if (bytes) ++block->lockCount;
  return bytes;
}

BOOL WINAPI routedGlobalUnlock(HGLOBAL handle) {
  Block *block = findBlock(handle, "GlobalUnlock");
  if (!block) return FALSE;
  if (block->lockCount == 0) {
    problem("GlobalUnlock of a block that is not locked " + handleText(handle));
    return FALSE;
  }
  --block->lockCount;
  return GlobalUnlock(handle);
}

HGLOBAL WINAPI routedGlobalFree(HGLOBAL handle) {
  if (!handle) return nullptr;
  auto found = sys().blocks.find(handle);
  if (found == sys().blocks.end()) {
    problem("GlobalFree of an unknown block " + handleText(handle));
    return handle;
  }
  Block &block = found->second;
  if (block.state == BlockState::kFreed) {
    problem("GlobalFree of a block freed twice " + handleText(handle));
    return handle;
  }
  if (block.state == BlockState::kClipboard) {
    // Refused: it would pull the data from under the clipboard.
    problem("GlobalFree of a block the clipboard owns " + handleText(handle));
    return handle;
  }
  HGLOBAL left = GlobalFree(handle);
  if (!left) block = Block{0, BlockState::kFreed};
  return left;
}

BOOL WINAPI routedOpenClipboard(HWND owner) {
  System &s = sys();
  if (s.clipboardOpen) {
    problem("OpenClipboard while the clipboard is already open");
    return FALSE;
  }
  if (s.failOpenClipboard) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  holdClipboardGuard();
  if (!OpenClipboard(owner)) return FALSE;
  s.clipboardOpen = true;
  s.clipboardUsed = true;
  return TRUE;
}

BOOL WINAPI routedEmptyClipboard() {
  if (!sys().clipboardOpen) {
    problem("EmptyClipboard while the clipboard is not open");
    return FALSE;
  }
  if (!EmptyClipboard()) return FALSE;
  dropClipboardText();
  return TRUE;
}

HANDLE WINAPI routedSetClipboardData(UINT format, HANDLE data) {
  System &s = sys();
  if (!s.clipboardOpen) {
    problem("SetClipboardData while the clipboard is not open");
    return nullptr;
  }
  // The books know text only, as the stand-in's do; delayed rendering
  // (null data) is not played either.
  if (format != CF_TEXT || !data) return nullptr;
  Block *block = findBlock(data, "SetClipboardData");
  if (!block) return nullptr;
  if (block->state == BlockState::kClipboard && s.clipboardText == data)
    return data;
  if (!SetClipboardData(CF_TEXT, data)) return nullptr;
  dropClipboardText();
  block->state = BlockState::kClipboard;
  s.clipboardText = data;
  return data;
}

BOOL WINAPI routedCloseClipboard() {
  System &s = sys();
  if (!s.clipboardOpen) {
    problem("CloseClipboard while the clipboard is not open");
    return FALSE;
  }
  s.clipboardOpen = false;
  return CloseClipboard();
}

// ---- host.allocationLimit over the C library's allocator ----

struct Budget {
  bool on = false;
  std::uint64_t bytes = 0;
  std::uint64_t held = 0;
  // Blocks had while the limit is on, with their sizes; blocks from before
  // it cost nothing and free nothing.
  std::unordered_map<void *, std::size_t> blocks;
};

Budget &budget() {
  static Budget b;
  return b;
}

// Whether `wanted` more bytes fit once `released` bytes are given back.
bool fits(std::size_t wanted, std::size_t released) {
  const Budget &b = budget();
  const std::uint64_t held = b.held - released;
  return wanted <= b.bytes && held <= b.bytes - wanted;
}

void track(void *block, std::size_t size) {
  Budget &b = budget();
  b.blocks[block] = size;
  b.held += size;
}

std::size_t untrack(void *block) {
  Budget &b = budget();
  auto found = b.blocks.find(block);
  if (found == b.blocks.end()) return 0;
  const std::size_t size = found->second;
  b.blocks.erase(found);
  b.held -= size;
  return size;
}

void *__cdecl routedMalloc(std::size_t size) {
  if (!budget().on) return std::malloc(size);
  if (!fits(size, 0)) {
    errno = ENOMEM;
    return nullptr;
  }
  void *block = std::malloc(size);
  if (block) track(block, size);
  return block;
}

void *__cdecl routedCalloc(std::size_t count, std::size_t size) {
  if (!budget().on) return std::calloc(count, size);
  if (size != 0 && count > SIZE_MAX / size) {
    errno = ENOMEM;
    return nullptr;
  }
  if (!fits(count * size, 0)) {
    errno = ENOMEM;
    return nullptr;
  }
  void *block = std::calloc(count, size);
  if (block) track(block, count * size);
  return block;
}

void *__cdecl routedRealloc(void *old, std::size_t size) {
  if (!budget().on) return std::realloc(old, size);
  const bool tracked = old && budget().blocks.count(old) != 0;
  const std::size_t oldSize = tracked ? budget().blocks.at(old) : 0;
  if (old && size == 0) {
    untrack(old);
    return std::realloc(old, 0);
  }
  if (!fits(size, oldSize)) {
    errno = ENOMEM;
    return nullptr;  // the old block stays as it was
  }
  // The old address is off the books before realloc may release it, and
  // back on them if the block stays where it was.
  if (tracked) untrack(old);
  void *block = std::realloc(old, size);
  if (block)
    track(block, size);
  else if (tracked)
    track(old, oldSize);
  return block;
}

void __cdecl routedFree(void *block) {
  if (block && budget().on) untrack(block);
  std::free(block);
}

// ---- The import address table ----

enum class Library { kKernel32, kUser32, kCRuntime };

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
    {Library::kCRuntime, "malloc", routine(&routedMalloc)},
    {Library::kCRuntime, "calloc", routine(&routedCalloc)},
    {Library::kCRuntime, "realloc", routine(&routedRealloc)},
    {Library::kCRuntime, "free", routine(&routedFree)},
};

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
             name.compare(0, 20, "api-ms-win-crt-heap-") == 0) {
    library = Library::kCRuntime;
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
    if (!libraryOf(reinterpret_cast<const char *>(base + entry->Name),
                   library))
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
      for (const Route &route : kRoutes) {
        if (route.library != library || std::strcmp(route.name, name) != 0)
          continue;
        void **slot = reinterpret_cast<void **>(&slots->u1.Function);
        void *original = *slot;
        if (!writeSlot(slot, route.routine)) {
          error = std::string("cannot write its import of ") + name;
          restorePatches(routed);
          routedModules().erase(module);
          return false;
        }
        routed.patches.push_back(Patch{slot, original});
        break;
      }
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
  if (routedModules().empty() && !sys().clipboardOpen) releaseClipboardGuard();
}

void reset(bool failGlobalAlloc, bool failOpenClipboard) {
  System &s = sys();
  if (s.clipboardOpen) CloseClipboard();
  s.failGlobalAlloc = failGlobalAlloc;
  s.failOpenClipboard = failOpenClipboard;
  s.blocks.clear();
  s.clipboardOpen = false;
  s.clipboardText = nullptr;
  s.clipboardUsed = false;
  s.problems.clear();
  releaseClipboardGuard();
}

std::size_t outstandingBlocks() {
  std::size_t count = 0;
  for (const auto &entry : sys().blocks)
    if (entry.second.state == BlockState::kLive) ++count;
  return count;
}

std::vector<std::string> takeProblems() {
  std::vector<std::string> problems = std::move(sys().problems);
  sys().problems.clear();
  return problems;
}

bool clipboardIsOpen() { return sys().clipboardOpen; }

void closeClipboard() {
  if (!sys().clipboardOpen) return;
  CloseClipboard();
  sys().clipboardOpen = false;
}

std::optional<std::string> clipboardText() {
  if (!sys().clipboardUsed) return std::nullopt;
  holdClipboardGuard();  // again, after a reload let it go
  return os::systemClipboardText();
}

void limitAllocations(std::uint64_t bytes) {
  Budget &b = budget();
  b.blocks.clear();
  b.held = 0;
  b.bytes = bytes;
  b.on = true;
}

void unlimitAllocations() {
  Budget &b = budget();
  b.on = false;
  b.blocks.clear();
  b.held = 0;
}

}  // namespace simhost::windows

#endif
