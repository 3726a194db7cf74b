// Windows builds: the module's calls of global memory, the clipboard and the
// C library's allocator reach the host first. Loading a module points the
// entries of its import address table for those calls at the host's own
// routines, which keep the same books as the stand-in library keeps
// elsewhere (blocks freed twice, leaked, handed to the clipboard; the
// clipboard left open), arm the failures a scenario asks for, apply
// `host.allocationLimit`, and then call the real system. The desktop is not
// touched: the module reads the real one.
//
// Everything here runs on the host's one thread.
#ifndef QUORLINE_SIMHOST_WINDOWS_CALLS_H
#define QUORLINE_SIMHOST_WINDOWS_CALLS_H

#if defined(_WIN32)

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace simhost::windows {

// The named mutex that quorline-host processes (and the Windows checks)
// hold while they use the desktop's one clipboard: from the module's first
// OpenClipboard until the module is unloaded or the system reset, so that
// the text read back after an activation is that module's.
inline constexpr wchar_t kClipboardGuardName[] = L"quorline-host-clipboard";

// Points the loaded module's imports of GlobalAlloc, GlobalLock,
// GlobalUnlock, GlobalFree (KERNEL32), OpenClipboard, EmptyClipboard,
// SetClipboardData, CloseClipboard (USER32) and the allocator's functions
// (the C runtime's malloc and its kin, operator new and delete:
// module_allocator.h) at the host's routines. Calls the module does not
// import are left alone. False, with the reason in `error`, when the table
// cannot be read or written.
bool routeModuleImports(void *module, std::string &error);

// Puts the module's original entries back; before it is unloaded.
void restoreModuleImports(void *module);

// A fresh system for a scenario: no block on the books, nothing armed but
// the given failures (a refused SetClipboardData leaves its block with the
// module, as the system's own refusal does). The clipboard's former contents
// stay (it is the whole desktop's) and are never reported: see clipboardText.
void reset(bool failGlobalAlloc, bool failGlobalLock, bool failOpenClipboard,
           bool failSetClipboardData);

// Blocks from GlobalAlloc that are neither freed nor owned by the
// clipboard.
std::size_t outstandingBlocks();

// Misuse seen since the last call, one text each, in the stand-in's words.
std::vector<std::string> takeProblems();

// True while the module's OpenClipboard holds the clipboard open;
// closeClipboard closes it for the module.
bool clipboardIsOpen();
void closeClipboard();

// The CF_TEXT text on the real clipboard, once the module has opened the
// clipboard since the reset; nothing before that (a fresh system's empty
// clipboard), so that what other programs left there never shows.
std::optional<std::string> clipboardText();

// While set, the module's C-library allocations made since then may hold at
// most `bytes` at any one time; a request beyond that fails as the library
// fails it (null, errno ENOMEM).
void limitAllocations(std::uint64_t bytes);
void unlimitAllocations();

}  // namespace simhost::windows

#endif

#endif
