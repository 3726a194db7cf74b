// The few Windows calls of the module: the desktop's client rectangle, global
// memory and the clipboard. On Windows they are the system's; elsewhere the
// stand-in library (winstandin.cpp) provides the same names and meanings.
#ifndef QUORLINE_PLATFORM_WINAPI_H
#define QUORLINE_PLATFORM_WINAPI_H

#if defined(_WIN32)
#include <windows.h>
#else
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(QL_BUILDING_WINSTANDIN)
#define QL_WINAPI __attribute__((visibility("default")))
#else
#define QL_WINAPI
#endif

typedef int BOOL;
typedef unsigned int UINT;
typedef int32_t LONG;
typedef size_t SIZE_T;
typedef void *HANDLE;
typedef void *HWND;
typedef void *HGLOBAL;

typedef struct tagRECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
} RECT;

#define GMEM_MOVEABLE 0x0002u
#define GMEM_ZEROINIT 0x0040u
#define CF_TEXT 1u

QL_WINAPI HWND GetDesktopWindow(void);
QL_WINAPI BOOL GetClientRect(HWND window, RECT *rect);

QL_WINAPI HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
QL_WINAPI void *GlobalLock(HGLOBAL block);
QL_WINAPI BOOL GlobalUnlock(HGLOBAL block);
/* Null on success, the block itself on failure. */
QL_WINAPI HGLOBAL GlobalFree(HGLOBAL block);

QL_WINAPI BOOL OpenClipboard(HWND owner);
QL_WINAPI BOOL EmptyClipboard(void);
/* The clipboard takes ownership of `data` on success. */
QL_WINAPI HANDLE SetClipboardData(UINT format, HANDLE data);
QL_WINAPI BOOL CloseClipboard(void);

#ifdef __cplusplus
}
#endif
#endif /* _WIN32 */

#endif
