// Control side of the Windows stand-in: what the simulated host uses to play
// the system around the module (desktop size, failures on purpose) and to
// read back what the module did (clipboard text and owner, misused blocks).
// Not part of the module's view of the system.
#ifndef QUORLINE_PLATFORM_WINSTANDIN_CONTROL_H
#define QUORLINE_PLATFORM_WINSTANDIN_CONTROL_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(QL_BUILDING_WINSTANDIN)
#define QL_STANDIN_API __attribute__((visibility("default")))
#else
#define QL_STANDIN_API
#endif

/* Back to a fresh system: desktop 1920 by 1080, empty clipboard, no failure
 * armed, no block outstanding, no problem recorded. */
QL_STANDIN_API void qlStandinReset(void);

/* The desktop window's client rectangle becomes (0, 0, width, height). */
QL_STANDIN_API void qlStandinSetDesktop(int width, int height);

/* Non-zero: every following GlobalAlloc / OpenClipboard fails. */
QL_STANDIN_API void qlStandinFailGlobalAlloc(int fail);
QL_STANDIN_API void qlStandinFailOpenClipboard(int fail);
/* Non-zero: every following GlobalLock of a live block fails (returns
 * null and locks nothing). */
QL_STANDIN_API void qlStandinFailGlobalLock(int fail);
/* Non-zero: every following SetClipboardData that would take its block
 * refuses it (returns null; the block stays the caller's to free). */
QL_STANDIN_API void qlStandinFailSetClipboardData(int fail);

/* The CF_TEXT text on the clipboard (its bytes up to the first zero), or
 * null when the clipboard holds none. Valid until the clipboard changes. */
QL_STANDIN_API const char *qlStandinClipboardText(void);

/* The window that last opened the clipboard successfully, or null. */
QL_STANDIN_API void *qlStandinClipboardOwner(void);

/* Non-zero while the clipboard is open: after an activation, a clipboard
 * the module left open. */
QL_STANDIN_API int qlStandinClipboardIsOpen(void);

/* Misuse seen so far (a block freed twice, locked after free, handed to the
 * clipboard while the clipboard was not open, the clipboard left open, ...):
 * a count and the i-th text. */
QL_STANDIN_API int qlStandinProblemCount(void);
QL_STANDIN_API const char *qlStandinProblem(int index);
QL_STANDIN_API void qlStandinClearProblems(void);

/* Blocks from GlobalAlloc that are neither freed nor owned by the
 * clipboard. */
QL_STANDIN_API size_t qlStandinOutstandingBlocks(void);

#ifdef __cplusplus
}
#endif

#endif
