// The module's two uses of the Windows desktop: where to put a dialog, and
// the clipboard that the alignment dialog copies coordinates to.
#ifndef QUORLINE_HOST_DESKTOP_H
#define QUORLINE_HOST_DESKTOP_H

#include <cstdint>

#include "host/modeler_abi.h"

namespace ql {

// The top-left corner of a 320 by 250 box centred on the desktop window's
// client area. Both dialogs take it whatever their real size; a desktop
// smaller than the box gives negative values.
void centreOnDesktop(std::int32_t *x, std::int32_t *y);

// Puts `text` on the clipboard as CF_TEXT, owned by the host's window.
// 0 on success; 1 when the memory or the clipboard cannot be had, in which
// case nothing of ours is left behind and the clipboard is as it was.
int putClipboardText(const HostDisplayInfo *display, const char *text);

}  // namespace ql

#endif
