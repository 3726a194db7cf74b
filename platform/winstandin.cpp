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

#include "platform/winapi.h"
#include "platform/winstandin_control.h"

namespace {

enum class BlockState { kLive, kClipboard, kFreed };

struct Block {
  std::unique_ptr<unsigned char[]> bytes;  // released once freed
  size_t size = 0;
  unsigned lockCount = 0;
  BlockState state = BlockState::kLive;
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
  bool failOpenClipboard = false;

  uintptr_t nextHandle = kFirstHandle;
  std::map<uintptr_t, Block> blocks;

  bool clipboardOpen = false;
  HWND lastOpener = nullptr;
  uintptr_t clipboardText = 0;  // handle of the CF_TEXT block, 0: none
  std::string textCopy;         // what qlStandinClipboardText hands out

  std::vector<std::string> problems;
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

// The block behind `handle`, or null (with a problem recorded in the words
// of `call`) when it is unknown or already freed.
Block *findBlock(HGLOBAL handle, const char *call) {
  auto found = sys().blocks.find(reinterpret_cast<uintptr_t>(handle));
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

void releaseBlock(Block &block) {
  block.bytes.reset();
  block.state = BlockState::kFreed;
  block.lockCount = 0;
}

// Emptying the clipboard or replacing its text frees the former data: the
// clipboard owned it.
void dropClipboardText() {
  System &s = sys();
  if (s.clipboardText != 0) {
    auto found = s.blocks.find(s.clipboardText);
    if (found != s.blocks.end()) releaseBlock(found->second);
    s.clipboardText = 0;
  }
  s.textCopy.clear();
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
  Block block;
  block.size = bytes;
  // A zero-byte request still gets a distinct block to lock.
  block.bytes.reset(new (std::nothrow) unsigned char[bytes == 0 ? 1 : bytes]);
  if (!block.bytes) return nullptr;
  // Without GMEM_ZEROINIT the memory is not zero: a module relying on it
  // would see this pattern.
  std::memset(block.bytes.get(), (flags & GMEM_ZEROINIT) ? 0 : 0xCD,
              bytes == 0 ? 1 : bytes);
  uintptr_t handle;
  if (flags & GMEM_MOVEABLE) {
    handle = s.nextHandle;
    s.nextHandle += kHandleStep;
  } else {
    // A fixed block's handle is its memory, as on Windows.
    handle = reinterpret_cast<uintptr_t>(block.bytes.get());
  }
  s.blocks[handle] = std::move(block);
  return reinterpret_cast<HGLOBAL>(handle);
}

void *GlobalLock(HGLOBAL handle) {
  Block *block = findBlock(handle, "GlobalLock");
  if (block == nullptr) return nullptr;
  // The owner may read the clipboard's data until it closes the clipboard,
  // never afterwards.
  if (block->state == BlockState::kClipboard && !sys().clipboardOpen) {
    problem("GlobalLock of a block the clipboard owns " + handleText(handle));
    return nullptr;
  }
  ++block->lockCount;
  return block->bytes.get();
}

BOOL GlobalUnlock(HGLOBAL handle) {
  Block *block = findBlock(handle, "GlobalUnlock");
  if (block == nullptr) return 0;
  if (block->lockCount == 0) {
    problem("GlobalUnlock of a block that is not locked " + handleText(handle));
    return 0;
  }
  --block->lockCount;
  return block->lockCount != 0;
}

HGLOBAL GlobalFree(HGLOBAL handle) {
  if (handle == nullptr) return nullptr;
  auto found = sys().blocks.find(reinterpret_cast<uintptr_t>(handle));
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
    // Refused so that the clipboard keeps its text; on Windows this would
    // pull the data from under the clipboard.
    problem("GlobalFree of a block the clipboard owns " + handleText(handle));
    return handle;
  }
  releaseBlock(block);
  return nullptr;
}

BOOL OpenClipboard(HWND owner) {
  System &s = sys();
  if (s.clipboardOpen) {
    problem("OpenClipboard while the clipboard is already open");
    return 0;
  }
  if (s.failOpenClipboard) return 0;
  s.clipboardOpen = true;
  s.lastOpener = owner;
  return 1;
}

BOOL EmptyClipboard(void) {
  System &s = sys();
  if (!s.clipboardOpen) {
    problem("EmptyClipboard while the clipboard is not open");
    return 0;
  }
  dropClipboardText();
  return 1;
}

HANDLE SetClipboardData(UINT format, HANDLE data) {
  System &s = sys();
  if (!s.clipboardOpen) {
    problem("SetClipboardData while the clipboard is not open");
    return nullptr;
  }
  // Only text is played here; delayed rendering (null data) is not.
  if (format != CF_TEXT || data == nullptr) return nullptr;
  Block *block = findBlock(data, "SetClipboardData");
  if (block == nullptr) return nullptr;
  uintptr_t handle = reinterpret_cast<uintptr_t>(data);
  if (block->state == BlockState::kClipboard && s.clipboardText == handle)
    return data;
  dropClipboardText();
  block->state = BlockState::kClipboard;
  s.clipboardText = handle;
  return data;
}

BOOL CloseClipboard(void) {
  System &s = sys();
  if (!s.clipboardOpen) {
    problem("CloseClipboard while the clipboard is not open");
    return 0;
  }
  s.clipboardOpen = false;
  return 1;
}

void qlStandinReset(void) {
  System &s = sys();
  s = System();
}

void qlStandinSetDesktop(int width, int height) {
  sys().desktopWidth = width;
  sys().desktopHeight = height;
}

void qlStandinFailGlobalAlloc(int fail) { sys().failGlobalAlloc = fail != 0; }

void qlStandinFailOpenClipboard(int fail) {
  sys().failOpenClipboard = fail != 0;
}

const char *qlStandinClipboardText(void) {
  System &s = sys();
  if (s.clipboardText == 0) return nullptr;
  const Block &block = s.blocks[s.clipboardText];
  const char *bytes = reinterpret_cast<const char *>(block.bytes.get());
  // The bytes up to the first zero, never past the block.
  s.textCopy.assign(bytes, strnlen(bytes, block.size));
  return s.textCopy.c_str();
}

void *qlStandinClipboardOwner(void) { return sys().lastOpener; }

int qlStandinClipboardIsOpen(void) { return sys().clipboardOpen ? 1 : 0; }

int qlStandinProblemCount(void) {
  return static_cast<int>(sys().problems.size());
}

const char *qlStandinProblem(int index) {
  const auto &problems = sys().problems;
  if (index < 0 || static_cast<size_t>(index) >= problems.size())
    return nullptr;
  return problems[static_cast<size_t>(index)].c_str();
}

void qlStandinClearProblems(void) { sys().problems.clear(); }

size_t qlStandinOutstandingBlocks(void) {
  size_t count = 0;
  for (const auto &entry : sys().blocks)
    if (entry.second.state == BlockState::kLive) ++count;
  return count;
}

}  // extern "C"
