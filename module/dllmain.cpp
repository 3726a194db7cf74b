// The library's own load and unload notifications. The host reaches the
// module through `_mod_descrip` alone, so nothing runs here: every
// notification reports success and does nothing else.
#include "platform/winapi.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
