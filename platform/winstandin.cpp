// The Windows stand-in: the desktop window, global memory and the clipboard
// as the module sees them on Windows, for builds where there is no Windows.
// The module links this library in place of user32/kernel32; the simulated
// host links it too and drives it through winstandin_control.h.
//
// Everything lives in plain static state: the module and the host run on one
// thread. Ownership is tracked honestly so that the host can tell a module
// that leaks a block, frees one twice or frees one the clipboard owns.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/global_books.h"
#include "platform/winapi.h"
#include "platform/winstandin_control.h"

namespace {

// A block's memory, until it is freed (by the module, or by the clipboard
// that owned it).
struct Memory {
  std::unique_ptr<unsigned char[]> bytes;
  size_t size = 0;
};

// Movable handles are numbers in a range no allocator hands out, so a
// module that uses a handle as memory faults at once instead of working by
// accident. Handles are never reused: a stale handle stays recognisable.
constexpr uintptr_t kFirstHandle = 0x7e5100000010u;
constexpr uintptr_t kHandleStep = 0x10u;
constexpr uintptr_t kDesktopHandle = 0x7e5000000100u;

struct System {
  int desktopWidth = 1920;
  int desktopHeight = 1080;
  bool failGlobalAlloc = false;
  bool failGlobalLock = false;
  bool failOpenClipboard = false;
  bool failSetClipboardData = false;

  uintptr_t nextHandle = kFirstHandle;
  ql::GlobalBooks books;
  std::map<uintptr_t, Memory> memory;  // the live and the clipboard's blocks

  HWND lastOpener = nullptr;
  std::string textCopy;  // what qlStandinClipboardText hands out
};

System &sys() {
  static System system;
  return system;
}

uintptr_t handleOf(const void *handle) {
  return reinterpret_cast<uintptr_t>(handle);
}

// Emptying the clipboard or replacing its text frees the former data: the
// clipboard owned it.
void releaseFormerText(uintptr_t former) {
  if (former != 0) sys().memory.erase(former);
  sys().textCopy.clear();
}

}  // namespace

extern "C" {

HWND GetDesktopWindow(void) { return reinterpret_cast<HWND>(kDesktopHandle); }

BOOL GetClientRect(HWND window, RECT *rect) {
  if (window != reinterpret_cast<HWND>(kDesktopHandle) || rect == nullptr)
    return 0;
  rect->left = 0;
  rect->top = 0;
  rect->right = sys().desktopWidth;
  rect->bottom = sys().desktopHeight;
  return 1;
}

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  System &s = sys();
  if (s.failGlobalAlloc) return nullptr;
  Memory memory;
  memory.size = bytes;
  // A zero-byte request still gets a distinct block to lock.
  memory.bytes.reset(new (std::nothrow) unsigned char[bytes == 0 ? 1 : bytes]);
  if (!memory.bytes) return nullptr;
  // Without GMEM_ZEROINIT the memory is not zero: a module relying on it
  // would see this pattern.
  std::memset(memory.bytes.get(), (flags & GMEM_ZEROINIT) ? 0 : 0xCD,
              bytes == 0 ? 1 : bytes);
  uintptr_t handle;
  if (flags & GMEM_MOVEABLE) {
    handle = s.nextHandle;
    s.nextHandle += kHandleStep;
  } else {
    // A fixed block's handle is its memory, as on Windows.
    handle = handleOf(memory.bytes.get());
  }
  s.memory[handle] = std::move(memory);
  s.books.allocated(handle);
  return reinterpret_cast<HGLOBAL>(handle);
}

void *GlobalLock(HGLOBAL handle) {
  System &s = sys();
  if (!s.books.mayLock(handleOf(handle))) return nullptr;
  if (s.failGlobalLock) return nullptr;
  s.books.locked(handleOf(handle));
  return s.memory[handleOf(handle)].bytes.get();
}

BOOL GlobalUnlock(HGLOBAL handle) {
  ql::GlobalBooks &books = sys().books;
  if (!books.unlock(handleOf(handle))) return 0;
  return books.lockCount(handleOf(handle)) != 0;
}

HGLOBAL GlobalFree(HGLOBAL handle) {
  if (handle == nullptr) return nullptr;
  System &s = sys();
  // Refusing the clipboard's block keeps the clipboard's text; on Windows
  // freeing it would pull the data from under the clipboard.
  if (!s.books.mayFree(handleOf(handle))) return handle;
  s.memory.erase(handleOf(handle));
  s.books.freed(handleOf(handle));
  return nullptr;
}

BOOL OpenClipboard(HWND owner) {
  System &s = sys();
  if (!s.books.mayOpenClipboard()) return 0;
  if (s.failOpenClipboard) return 0;
  s.books.openedClipboard();
  s.lastOpener = owner;
  return 1;
}

BOOL EmptyClipboard(void) {
  System &s = sys();
  if (!s.books.requireOpen("EmptyClipboard")) return 0;
  releaseFormerText(s.books.dropClipboardText());
  return 1;
}

HANDLE SetClipboardData(UINT format, HANDLE data) {
  System &s = sys();
  using Handover = ql::GlobalBooks::Handover;
  const Handover handover =
      s.books.mayHandOver(format == CF_TEXT, handleOf(data));
  if (handover != Handover::kGoAhead) {
    return handover == Handover::kHeldAlready ? data : nullptr;
  }
  // Refused: the block stays the caller's, as on Windows.
  if (s.failSetClipboardData) return nullptr;
  releaseFormerText(s.books.handedOver(handleOf(data)));
  return data;
}

BOOL CloseClipboard(void) { return sys().books.closeClipboard() ? 1 : 0; }

void qlStandinReset(void) {
  System &s = sys();
  s = System();
}

void qlStandinSetDesktop(int width, int height) {
  sys().desktopWidth = width;
  sys().desktopHeight = height;
}

void qlStandinFailGlobalAlloc(int fail) { sys().failGlobalAlloc = fail != 0; }

void qlStandinFailGlobalLock(int fail) { sys().failGlobalLock = fail != 0; }

void qlStandinFailOpenClipboard(int fail) {
  sys().failOpenClipboard = fail != 0;
}

void qlStandinFailSetClipboardData(int fail) {
  sys().failSetClipboardData = fail != 0;
}

const char *qlStandinClipboardText(void) {
  System &s = sys();
  auto found = s.memory.find(s.books.clipboardText());
  if (found == s.memory.end()) return nullptr;
  const Memory &memory = found->second;
  const char *bytes = reinterpret_cast<const char *>(memory.bytes.get());
  // The bytes up to the first zero, never past the block.
  s.textCopy.assign(bytes, strnlen(bytes, memory.size));
  return s.textCopy.c_str();
}

void *qlStandinClipboardOwner(void) { return sys().lastOpener; }

int qlStandinClipboardIsOpen(void) {
  return sys().books.clipboardOpen() ? 1 : 0;
}

int qlStandinProblemCount(void) {
  return static_cast<int>(sys().books.problems().size());
}

const char *qlStandinProblem(int index) {
  const auto &problems = sys().books.problems();
  if (index < 0 || static_cast<size_t>(index) >= problems.size())
    return nullptr;
  return problems[static_cast<size_t>(index)].c_str();
}

void qlStandinClearProblems(void) { sys().books.clearProblems(); }

size_t qlStandinOutstandingBlocks(void) { return sys().books.outstanding(); }

}  // extern "C"
