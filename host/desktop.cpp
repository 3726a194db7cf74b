#include "host/desktop.h"

#include <cstring>

#include "platform/winapi.h"

namespace ql {

namespace {

constexpr std::int64_t kCentredBoxWidth = 320;
constexpr std::int64_t kCentredBoxHeight = 250;

}  // namespace

void centreOnDesktop(std::int32_t *x, std::int32_t *y) {
  RECT client{};
  GetClientRect(GetDesktopWindow(), &client);
  // Arithmetic shifts: halving rounds toward minus infinity, so a desktop
  // narrower than the box lands left of the screen, as the host expects.
  *x = static_cast<std::int32_t>(
      (static_cast<std::int64_t>(client.right) - kCentredBoxWidth) >> 1);
  *y = static_cast<std::int32_t>(
      (static_cast<std::int64_t>(client.bottom) - kCentredBoxHeight) >> 1);
}

int putClipboardText(const HostDisplayInfo *display, const char *text) {
  const SIZE_T bytes = std::strlen(text) + 1;
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
  if (!block) return 1;
  void *locked = GlobalLock(block);
  if (!locked) {
    GlobalFree(block);
    return 1;
  }
  std::memcpy(locked, text, bytes);
  GlobalUnlock(block);

  if (!OpenClipboard(static_cast<HWND>(display->window))) {
    GlobalFree(block);
    return 1;
  }
  EmptyClipboard();
  // Once the clipboard has taken the block it is the clipboard's to free;
  // a block it refused is still ours.
  const bool handedOver = SetClipboardData(CF_TEXT, block) != nullptr;
  CloseClipboard();
  if (!handedOver) {
    GlobalFree(block);
    return 1;
  }
  return 0;
}

}  // namespace ql
