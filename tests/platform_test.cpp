// The Windows stand-in: the calls keep their Windows meanings and the
// control side sees every misuse of a block or of the clipboard.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/winapi.h"
#include "platform/winstandin_control.h"

#if !defined(_WIN32)

namespace {

HWND const kHostWindow = reinterpret_cast<HWND>(0x5150);

class Standin : public ::testing::Test {
 protected:
  void SetUp() override { qlStandinReset(); }
  void TearDown() override { qlStandinReset(); }

  static std::string problems() {
    std::string all;
    for (int i = 0; i < qlStandinProblemCount(); ++i)
      all += std::string(qlStandinProblem(i)) + "\n";
    return all;
  }

  // A movable, zeroed block holding `text` and its zero, unlocked.
  static HGLOBAL textBlock(const char *text) {
    size_t size = std::strlen(text) + 1;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
    if (block == nullptr) return nullptr;
    void *memory = GlobalLock(block);
    std::memcpy(memory, text, size);
    GlobalUnlock(block);
    return block;
  }

  // The clipboard write exactly as the module makes it.
  static bool putText(HWND owner, const char *text) {
    HGLOBAL block = textBlock(text);
    if (block == nullptr) return false;
    if (!OpenClipboard(owner)) {
      GlobalFree(block);
      return false;
    }
    EmptyClipboard();
    SetClipboardData(CF_TEXT, block);
    CloseClipboard();
    return true;
  }
};

TEST_F(Standin, DesktopClientRectangle) {
  HWND desktop = GetDesktopWindow();
  ASSERT_NE(desktop, nullptr);
  EXPECT_EQ(desktop, GetDesktopWindow());

  RECT rect{-1, -1, -1, -1};
  ASSERT_TRUE(GetClientRect(desktop, &rect));
  EXPECT_EQ(rect.left, 0);
  EXPECT_EQ(rect.top, 0);
  EXPECT_EQ(rect.right, 1920);
  EXPECT_EQ(rect.bottom, 1080);

  qlStandinSetDesktop(300, 200);
  ASSERT_TRUE(GetClientRect(desktop, &rect));
  EXPECT_EQ(rect.right, 300);
  EXPECT_EQ(rect.bottom, 200);

  // Only the desktop window is known here.
  EXPECT_FALSE(GetClientRect(kHostWindow, &rect));
  EXPECT_FALSE(GetClientRect(nullptr, &rect));
  EXPECT_FALSE(GetClientRect(desktop, nullptr));

  qlStandinReset();
  ASSERT_TRUE(GetClientRect(desktop, &rect));
  EXPECT_EQ(rect.right, 1920);
}

TEST_F(Standin, MovableBlockIsAHandleWithALockCount) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 64);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(qlStandinOutstandingBlocks(), 1u);

  auto *memory = static_cast<unsigned char *>(GlobalLock(block));
  ASSERT_NE(memory, nullptr);
  EXPECT_NE(static_cast<void *>(memory), block);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(memory[i], 0) << "byte " << i;

  EXPECT_EQ(GlobalLock(block), memory);  // locked twice
  EXPECT_TRUE(GlobalUnlock(block));      // still locked once
  EXPECT_FALSE(GlobalUnlock(block));     // now unlocked
  EXPECT_EQ(qlStandinProblemCount(), 0) << problems();
  EXPECT_FALSE(GlobalUnlock(block));  // one unlock too many
  EXPECT_EQ(qlStandinProblemCount(), 1);

  EXPECT_EQ(GlobalFree(block), nullptr);
  EXPECT_EQ(qlStandinOutstandingBlocks(), 0u);
}

TEST_F(Standin, MemoryIsZeroOnlyWhenAskedFor) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 8);
  auto *memory = static_cast<unsigned char *>(GlobalLock(block));
  ASSERT_NE(memory, nullptr);
  int zeros = 0;
  for (int i = 0; i < 8; ++i) zeros += memory[i] == 0;
  EXPECT_LT(zeros, 8);
  GlobalUnlock(block);
  GlobalFree(block);
}

TEST_F(Standin, ArmedAllocationFailureLastsUntilDisarmed) {
  qlStandinFailGlobalAlloc(1);
  EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 4), nullptr);
  EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE, 4), nullptr);
  EXPECT_EQ(qlStandinOutstandingBlocks(), 0u);
  qlStandinFailGlobalAlloc(0);
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 4);
  EXPECT_NE(block, nullptr);
  GlobalFree(block);
}

TEST_F(Standin, FreedBlocksAndStrangers) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 4);
  ASSERT_EQ(GlobalFree(block), nullptr);
  EXPECT_EQ(GlobalFree(block), block);  // twice: fails, and is reported
  EXPECT_EQ(GlobalLock(block), nullptr);
  EXPECT_EQ(qlStandinProblemCount(), 2) << problems();
  EXPECT_NE(std::string(qlStandinProblem(0)).find("freed twice"),
            std::string::npos)
      << problems();

  HGLOBAL stranger = reinterpret_cast<HGLOBAL>(0x1234);
  EXPECT_EQ(GlobalFree(stranger), stranger);
  EXPECT_EQ(GlobalLock(stranger), nullptr);
  EXPECT_EQ(qlStandinProblemCount(), 4) << problems();
  EXPECT_EQ(qlStandinProblem(4), nullptr);
  EXPECT_EQ(qlStandinProblem(-1), nullptr);

  qlStandinClearProblems();
  EXPECT_EQ(qlStandinProblemCount(), 0);
  EXPECT_EQ(GlobalFree(nullptr), nullptr);  // harmless, as on Windows
  EXPECT_EQ(qlStandinProblemCount(), 0);
}

TEST_F(Standin, ClipboardRoundTripHandsTheBlockOver) {
  EXPECT_EQ(qlStandinClipboardText(), nullptr);
  EXPECT_EQ(qlStandinClipboardOwner(), nullptr);

  ASSERT_TRUE(putText(kHostWindow, "1.5\n-2\n"));
  ASSERT_NE(qlStandinClipboardText(), nullptr);
  EXPECT_STREQ(qlStandinClipboardText(), "1.5\n-2\n");
  EXPECT_EQ(qlStandinClipboardOwner(), kHostWindow);
  EXPECT_FALSE(qlStandinClipboardIsOpen());
  // The block is the clipboard's now: nothing left for the module to free.
  EXPECT_EQ(qlStandinOutstandingBlocks(), 0u);
  EXPECT_EQ(qlStandinProblemCount(), 0) << problems();

  // A second copy replaces the text; the clipboard frees the former block.
  ASSERT_TRUE(putText(kHostWindow, "7\n"));
  EXPECT_STREQ(qlStandinClipboardText(), "7\n");
  EXPECT_EQ(qlStandinOutstandingBlocks(), 0u);
  EXPECT_EQ(qlStandinProblemCount(), 0) << problems();

  qlStandinReset();
  EXPECT_EQ(qlStandinClipboardText(), nullptr);
  EXPECT_EQ(qlStandinClipboardOwner(), nullptr);
}

TEST_F(Standin, ClipboardTextStopsAtTheBlocksEnd) {
  // No terminating zero inside the block: the text is the whole block.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 3);
  std::memcpy(GlobalLock(block), "abc", 3);
  GlobalUnlock(block);
  ASSERT_TRUE(OpenClipboard(kHostWindow));
  EmptyClipboard();
  EXPECT_EQ(SetClipboardData(CF_TEXT, block), block);
  CloseClipboard();
  EXPECT_STREQ(qlStandinClipboardText(), "abc");
}

TEST_F(Standin, FreeingAHandedOverBlockIsAProblem) {
  HGLOBAL block = textBlock("x\n");
  ASSERT_TRUE(OpenClipboard(kHostWindow));
  ASSERT_TRUE(EmptyClipboard());
  ASSERT_EQ(SetClipboardData(CF_TEXT, block), block);
  ASSERT_TRUE(CloseClipboard());

  EXPECT_EQ(GlobalFree(block), block);
  EXPECT_EQ(GlobalLock(block), nullptr);  // after close: no longer readable
  EXPECT_EQ(qlStandinProblemCount(), 2) << problems();
  EXPECT_STREQ(qlStandinClipboardText(), "x\n");  // the clipboard keeps it
}

TEST_F(Standin, OpenClipboardFailures) {
  ASSERT_TRUE(putText(kHostWindow, "old\n"));

  // Armed: the open fails, the caller frees its block, the clipboard keeps
  // its former text and owner.
  qlStandinFailOpenClipboard(1);
  HWND other = reinterpret_cast<HWND>(0x7777);
  EXPECT_FALSE(putText(other, "new\n"));
  EXPECT_STREQ(qlStandinClipboardText(), "old\n");
  EXPECT_EQ(qlStandinClipboardOwner(), kHostWindow);
  EXPECT_EQ(qlStandinOutstandingBlocks(), 0u);
  EXPECT_EQ(qlStandinProblemCount(), 0) << problems();
  qlStandinFailOpenClipboard(0);

  // Already open: the second open fails and is reported.
  ASSERT_TRUE(OpenClipboard(kHostWindow));
  EXPECT_TRUE(qlStandinClipboardIsOpen());
  EXPECT_FALSE(OpenClipboard(other));
  EXPECT_EQ(qlStandinProblemCount(), 1) << problems();
  EXPECT_TRUE(CloseClipboard());
  EXPECT_FALSE(qlStandinClipboardIsOpen());
}

TEST_F(Standin, ClipboardCallsOutsideOpenFail) {
  HGLOBAL block = textBlock("t\n");
  EXPECT_FALSE(EmptyClipboard());
  EXPECT_EQ(SetClipboardData(CF_TEXT, block), nullptr);
  EXPECT_FALSE(CloseClipboard());
  EXPECT_EQ(qlStandinProblemCount(), 3) << problems();
  // The hand-over failed, so the block is still the caller's.
  EXPECT_EQ(qlStandinClipboardText(), nullptr);
  EXPECT_EQ(qlStandinOutstandingBlocks(), 1u);
  EXPECT_EQ(GlobalFree(block), nullptr);
  EXPECT_EQ(qlStandinOutstandingBlocks(), 0u);
}

TEST_F(Standin, UnhandedBlockStaysOutstanding) {
  // Open fails and the caller forgets to free: a leak the host can see.
  qlStandinFailOpenClipboard(1);
  HGLOBAL block = textBlock("leak\n");
  EXPECT_FALSE(OpenClipboard(kHostWindow));
  EXPECT_EQ(qlStandinOutstandingBlocks(), 1u);
  qlStandinReset();
  EXPECT_EQ(qlStandinOutstandingBlocks(), 0u);
  // After a reset the old handle means nothing any more.
  EXPECT_EQ(GlobalFree(block), block);
}

}  // namespace

#endif  // !_WIN32
