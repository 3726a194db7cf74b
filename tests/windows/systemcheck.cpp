// systemcheck [--desktop WIDTHxHEIGHT]: the Windows calls that the module
// makes, made the way the module makes them, against the real system.
// - The desktop window's client rectangle (printed; compared when --desktop
//   is given).
// - A round trip through the real clipboard: a movable, zero-initialised
//   global block holding "%.16g" lines with line feeds only, handed over as
//   CF_TEXT by a window that opened the clipboard, then read back byte for
//   byte through GetClipboardData.
// - The "%.16g" texts themselves, as this build's C library writes them: the
//   clipboard text must match what the native build writes.
// Exit 0 when all holds.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/winapi.h"
#include "simhost/windows_calls.h"

namespace {

int failures = 0;

void fail(const char *what, const std::string &expected,
          const std::string &actual) {
  std::printf("FAIL: %s: expected %s, got %s\n", what, expected.c_str(),
              actual.c_str());
  ++failures;
}

// The text as C source would write it, so that line feeds and carriage
// returns show in the output.
std::string visible(const std::string &text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
  return out + "\"";
}

void checkDesktop(int expectedWidth, int expectedHeight) {
  RECT rect = {-1, -1, -1, -1};
  HWND desktop = GetDesktopWindow();
  if (!desktop) {
    fail("GetDesktopWindow", "a window", "null");
    return;
  }
  if (!GetClientRect(desktop, &rect)) {
    fail("GetClientRect of the desktop", "success",
         "error " + std::to_string(GetLastError()));
    return;
  }
  std::printf("desktop client rectangle: %ld %ld %ld %ld\n",
              static_cast<long>(rect.left), static_cast<long>(rect.top),
              static_cast<long>(rect.right), static_cast<long>(rect.bottom));
  if (rect.left != 0 || rect.top != 0 || rect.right <= 0 || rect.bottom <= 0)
    fail("desktop client rectangle", "0 0 WIDTH HEIGHT",
         std::to_string(rect.left) + " " + std::to_string(rect.top) + " " +
             std::to_string(rect.right) + " " + std::to_string(rect.bottom));
  if (expectedWidth > 0 &&
      (rect.right != expectedWidth || rect.bottom != expectedHeight))
    fail("desktop size",
         std::to_string(expectedWidth) + "x" + std::to_string(expectedHeight),
         std::to_string(rect.right) + "x" + std::to_string(rect.bottom));
}

// "%.16g" and a line feed per value, as the alignment dialog copies them.
std::string clipboardLines(const double *values, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    char line[40];
    std::snprintf(line, sizeof line, "%.16g\n", values[i]);
    text += line;
  }
  return text;
}

struct FormatCase {
  double value;
  const char *text;  // as the native build writes it
};

void checkFormatting() {
  const FormatCase cases[] = {
      {1.5, "1.5\n"},
      {-2.0, "-2\n"},
      {0.1, "0.1\n"},
      {1.0 / 3.0, "0.3333333333333333\n"},
      {-0.0, "-0\n"},
      {1e20, "1e+20\n"},
      {1e-5, "1e-05\n"},
      {-1.2345678901234567e-300, "-1.234567890123457e-300\n"},
      {123456789012345678.0, "1.234567890123457e+17\n"},
  };
  for (const FormatCase &row : cases) {
    const std::string text = clipboardLines(&row.value, 1);
    if (text != row.text)
      fail("\"%.16g\" text", visible(row.text), visible(text));
  }
  std::printf("\"%%.16g\" texts: %zu cases checked\n",
              sizeof cases / sizeof cases[0]);
}

// Puts `text` on the clipboard exactly as the module does; true on success.
bool putText(HWND owner, const std::string &text) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, text.size() + 1);
  if (!block) {
    fail("GlobalAlloc", "a block", "null");
    return false;
  }
  void *bytes = GlobalLock(block);
  if (!bytes) {
    fail("GlobalLock", "the block's bytes", "null");
    GlobalFree(block);
    return false;
  }
  std::memcpy(bytes, text.c_str(), text.size() + 1);
  GlobalUnlock(block);
  if (!OpenClipboard(owner)) {
    fail("OpenClipboard", "success", "error " + std::to_string(GetLastError()));
    GlobalFree(block);
    return false;
  }
  bool handedOver = true;
  if (!EmptyClipboard()) {
    fail("EmptyClipboard", "success",
         "error " + std::to_string(GetLastError()));
    handedOver = false;
  } else if (!SetClipboardData(CF_TEXT, block)) {
    fail("SetClipboardData(CF_TEXT)", "success",
         "error " + std::to_string(GetLastError()));
    handedOver = false;
  }
  CloseClipboard();
  if (!handedOver) GlobalFree(block);  // still ours when not handed over
  return handedOver;
}

// The CF_TEXT bytes on the clipboard up to their terminating zero.
bool readText(HWND owner, std::string *text) {
  if (!OpenClipboard(owner)) {
    fail("OpenClipboard for reading", "success",
         "error " + std::to_string(GetLastError()));
    return false;
  }
  bool read = false;
  HANDLE data = GetClipboardData(CF_TEXT);
  if (!data) {
    fail("GetClipboardData(CF_TEXT)", "a block", "null");
  } else if (const char *bytes = static_cast<const char *>(GlobalLock(data))) {
    const size_t size = GlobalSize(data);
    *text = std::string(bytes, strnlen(bytes, size));
    GlobalUnlock(data);
    read = true;
  } else {
    fail("GlobalLock of the clipboard's block", "its bytes", "null");
  }
  CloseClipboard();
  return read;
}

// quorline-host processes running beside this one use the desktop's one
// clipboard too, each under this mutex while it does.
class ClipboardGuard {
 public:
  ClipboardGuard()
      : mutex_(CreateMutexW(nullptr, FALSE,
                            simhost::windows::kClipboardGuardName)) {
    const DWORD waited = mutex_ ? WaitForSingleObject(mutex_, 120000) : 0;
    held_ = mutex_ && (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED);
  }
  ~ClipboardGuard() {
    if (held_) ReleaseMutex(mutex_);
    if (mutex_) CloseHandle(mutex_);
  }
  ClipboardGuard(const ClipboardGuard &) = delete;
  ClipboardGuard &operator=(const ClipboardGuard &) = delete;

 private:
  HANDLE mutex_;
  bool held_ = false;
};

void checkClipboard() {
  ClipboardGuard guard;
  // The host's main window owns the clipboard in real use; a message-only
  // window plays it here.
  HWND owner =
      CreateWindowExW(0, L"STATIC", L"systemcheck", 0, 0, 0, 0, 0, HWND_MESSAGE,
                      nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!owner) {
    fail("CreateWindowExW (message-only window)", "a window",
         "error " + std::to_string(GetLastError()));
    return;
  }
  const double three[] = {1.5, -2.0, 1.0 / 3.0};
  const double one[] = {-0.0};
  const std::string texts[] = {clipboardLines(three, 3),
                               clipboardLines(one, 1)};
  for (const std::string &expected : texts) {
    std::string actual;
    if (!putText(owner, expected) || !readText(owner, &actual)) continue;
    std::printf("clipboard round trip: %s\n", visible(actual).c_str());
    if (actual != expected)
      fail("clipboard text read back", visible(expected), visible(actual));
  }
  DestroyWindow(owner);
}

}  // namespace

int main(int argc, char **argv) {
  int width = 0;
  int height = 0;
  if (argc == 3 && std::strcmp(argv[1], "--desktop") == 0 &&
      std::sscanf(argv[2], "%dx%d", &width, &height) == 2 && width > 0 &&
      height > 0) {
    // compared below
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: systemcheck [--desktop WIDTHxHEIGHT]\n");
    return 2;
  }
  checkDesktop(width, height);
  checkFormatting();
  checkClipboard();
  std::printf("%s\n", failures ? "systemcheck: FAILED" : "systemcheck: ok");
  return failures ? 1 : 0;
}
